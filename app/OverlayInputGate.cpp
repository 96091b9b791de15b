/*
 * Drops user input while the overlay is visible and no modal window is active, using an event
 * filter on the whole application. Only events aimed at the Cancel button get through. Esc is
 * turned into the onEscape call. The constructor installs the filter on qApp, so it sees events
 * bound for every object before they are delivered.
 */
#include "app/OverlayInputGate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

// The event types counted as user input. Any other type, such as paint or timer events, always
// passes the filter.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::Gesture:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

TOverlayInputGate::TOverlayInputGate(QWidget* overlay, QAbstractButton* cancel, std::function<void()> onEscape, QObject* parent)
    : QObject(parent)
    , FOverlay(overlay)
    , FCancel(cancel)
    , FOnEscape(std::move(onEscape))
{
    qApp->installEventFilter(this);
}

TOverlayInputGate::~TOverlayInputGate() = default;

bool TOverlayInputGate::Holding() const
{
    // A modal window over the overlay blocks the window by itself and takes its own input.
    return FOverlay && FOverlay->isVisible() && !QApplication::activeModalWidget();
}

bool TOverlayInputGate::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!IsUserInput(type) || !Holding())
        return false;
    // A window hands its input on to the control it is meant for: judged there.
    if (watched->isWindowType())
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Taken by the focused control: no shortcut of the window fires.
        event->accept();
        return true;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Auto-repeats of a held Esc are swallowed without calling onEscape again, so holding the
        // key cancels once. The matching release is swallowed below as well.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat() && FOnEscape)
            FOnEscape();
        return true;
    }
    if (type == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    // Returning true drops the event. Only events whose target is the Cancel button itself pass,
    // and once that button is gone (the QPointer is null) none do.
    return !(FCancel && watched == FCancel.data());
}
