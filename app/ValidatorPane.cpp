/*
 * Shows validator lines through a private list model. The model holds a TValidatorMessages and
 * produces a line's text only when the view asks for it. The pane's setters replace or append
 * lines through the model's reset and insert notifications, and its readers take the model's
 * messages back. SelectedText walks selection ranges rather than single indexes, Ctrl+C puts its
 * result on the clipboard, and an empty pane paints its own placeholder.
 */
#include "app/ValidatorPane.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <utility>
#include <vector>

// The lines as a list model: a row's text is made when the view asks for it.
class TValidatorPane::TModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The list is flat: only the invisible root has children.
        return parent.isValid() ? 0 : int(FMessages.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= FMessages.size())
            return {};
        // The tooltip repeats the whole line, which ElideRight may shorten in the view.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return FMessages.Line(index.row());
        return {};
    }

    void Set(const TValidatorMessages& messages)
    {
        // A reset is used here, not row changes, because every row may differ.
        beginResetModel();
        FMessages = messages;
        endResetModel();
    }

    void Append(const QString& line)
    {
        const int row = int(FMessages.size());
        beginInsertRows({}, row, row);
        FMessages.AddLine(line);
        endInsertRows();
    }

    const TValidatorMessages& Messages() const { return FMessages; }

private:
    TValidatorMessages FMessages;
};

// The model is a child of the view and is deleted with it.
TValidatorPane::TValidatorPane(QWidget* parent) : QListView(parent), FModel(new TModel(this))
{
    setObjectName(QStringLiteral("MemoValidator"));
    setModel(FModel);
    // Every line one text line high: the view lays out any number of them at once.
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setToolTip(QStringLiteral("Validator Messages"));
    setFixedHeight(115);
}

void TValidatorPane::SetMessages(const TValidatorMessages& messages) { FModel->Set(messages); }

void TValidatorPane::SetLines(const QStringList& lines)
{
    TValidatorMessages messages;
    messages.reserve(lines.size());
    for (const QString& line : lines)
        messages.AddLine(line);
    FModel->Set(messages);
}

void TValidatorPane::AppendLine(const QString& line) { FModel->Append(line); }

int TValidatorPane::LineCount() const { return int(FModel->Messages().size()); }

QString TValidatorPane::Text() const { return FModel->Messages().Joined(); }

QString TValidatorPane::SelectedText() const
{
    // Whole ranges, in row order, without a list of every selected index.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        ranges.emplace_back(range.top(), range.bottom());
    // Sorting by top keeps the copy in row order, whatever order the ranges were selected in.
    std::sort(ranges.begin(), ranges.end());
    const TValidatorMessages& messages = FModel->Messages();
    QString text;
    bool first = true;
    int next = 0; // rows before this one are copied already
    for (const auto& [top, bottom] : ranges) {
        // Starting at next skips rows that were already copied: ranges 2 to 5 and 4 to 7 give rows
        // 2 to 7, each once. Rows past the last line are skipped.
        for (int row = std::max(top, next); row <= bottom && row < messages.size(); ++row) {
            if (!std::exchange(first, false))
                text += QLatin1Char('\n');
            text += messages.Line(row);
        }
        next = std::max(next, bottom + 1);
    }
    return text;
}

void TValidatorPane::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(SelectedText());
        // The event is accepted and not passed on, so the view's own key handling never sees the
        // copy shortcut.
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void TValidatorPane::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    // When there are lines, the list itself is all that is drawn.
    if (LineCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Validator Messages"));
}
