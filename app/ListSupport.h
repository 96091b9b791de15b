#pragma once
// Small helpers shared by the collection and news lists: text measurement for
// item layout, moving the selection with the browse buttons, and a hook for
// the events of a control.
#include <QFont>
#include <QObject>
#include <QString>
#include <functional>

class QListWidget;
class QListWidgetItem;

// Nearest integer, halves to even.
int RoundHalfEven(double value);

// A text object of a list item: its font and its layout flags (alignment,
// word wrapping) as QPainter::drawText takes them.
struct TListTextObject {
    QFont Font;
    int Flags = 0;
};

// Height of Text laid out like D in a box Width wide (and at most 65535
// high), plus the height of the letter "M" laid out the same way: the text's
// height with one extra line. Each height is rounded before adding.
int GetTextHeight(const TListTextObject& D, double Width, const QString& Text);

// The selected item, or nullptr.
QListWidgetItem* SelectedItem(const QListWidget* list);
// "Browse down": the next item, or the first after the last (or with nothing selected).
void BrowseListDown(QListWidget* list);
// "Browse up": the previous item, the last before the first, the first with nothing selected.
void BrowseListUp(QListWidget* list);

// Runs Handler for every event of the watched object; true from Handler
// consumes the event.
class TEventHook : public QObject {
public:
    using THandler = std::function<bool(QEvent*)>;
    TEventHook(QObject* watched, THandler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    THandler FHandler;
};
