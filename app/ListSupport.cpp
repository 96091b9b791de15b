/*
 * Implements the list helpers: text heights rounded halves-to-even, selection stepping that wraps
 * at both ends, and an event filter owned by the object it watches. Both browse functions read the
 * current row through SelectedItem, then SelectRow replaces the selection and scrolls to it.
 */
#include "app/ListSupport.h"

#include <QFontMetricsF>
#include <QListWidget>
#include <cmath>

int RoundHalfEven(double value)
{
    // The default rounding mode rounds halves to even.
    return int(std::nearbyint(value));
}

int GetTextHeight(const TListTextObject& D, double Width, const QString& Text)
{
    const QFontMetricsF metrics(D.Font);
    // A negative Width is clamped to zero; the 65535 height leaves room for long wrapped text.
    const QRectF box(0, 0, qMax(0.0, Width), 65535);
    const double text = metrics.boundingRect(box, D.Flags, Text).height();
    const double line = metrics.boundingRect(box, D.Flags, QStringLiteral("M")).height();
    return RoundHalfEven(text) + RoundHalfEven(line);
}

QListWidgetItem* SelectedItem(const QListWidget* list)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

namespace {

void SelectRow(QListWidget* list, int row)
{
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(list->item(row));
}

} // namespace

void BrowseListDown(QListWidget* list)
{
    if (list->count() == 0)
        return;
    QListWidgetItem* selected = SelectedItem(list);
    const int row = selected ? list->row(selected) : -1;
    // With 3 items: row 0 goes to 1, row 2 wraps to 0, and no selection gives 0.
    SelectRow(list, row >= 0 && row < list->count() - 1 ? row + 1 : 0);
}

void BrowseListUp(QListWidget* list)
{
    if (list->count() == 0)
        return;
    QListWidgetItem* selected = SelectedItem(list);
    if (!selected) {
        SelectRow(list, 0);
        return;
    }
    const int row = list->row(selected);
    SelectRow(list, row > 0 ? row - 1 : list->count() - 1);
}

TEventHook::TEventHook(QObject* watched, THandler handler)
    : QObject(watched)
    , FHandler(std::move(handler))
{
    // The hook is the watched object's child, so it is deleted with it.
    watched->installEventFilter(this);
}

bool TEventHook::eventFilter(QObject* watched, QEvent* event)
{
    // An empty handler passes every event on.
    if (FHandler && FHandler(event))
        return true;
    return QObject::eventFilter(watched, event);
}
