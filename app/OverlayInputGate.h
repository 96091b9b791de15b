#pragma once
// The busy overlay's hold on user input.
//
// While the overlay is up, the window takes no user input but the overlay's
// Cancel: a click on its button, or Esc anywhere in the window. Every other
// press, release, double click, wheel turn, key, shortcut, touch and context
// menu is dropped before it reaches a control, so no second command starts
// while an operation waits for the network. A modal window over the overlay
// (a message box) takes its input as usual.
#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractButton;
class QWidget;

class TOverlayInputGate final : public QObject {
    Q_OBJECT
public:
    // overlay: the busy overlay; the gate holds input exactly while it is
    // visible. cancel: the one control that still takes input. onEscape: run
    // for Esc while the gate holds input.
    TOverlayInputGate(QWidget* overlay, QAbstractButton* cancel, std::function<void()> onEscape, QObject* parent = nullptr);
    ~TOverlayInputGate() override;

    bool Holding() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> FOverlay;
    QPointer<QAbstractButton> FCancel;
    std::function<void()> FOnEscape;
};
