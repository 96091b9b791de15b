#pragma once
// The question window: a message and OK / Cancel, placed by its caller and
// opened window-modal over the main window (see TDialogPrompt).
#include <QDialog>

class QLabel;
class QPushButton;

class TDialogForm : public QDialog {
    Q_OBJECT
public:
    explicit TDialogForm(QWidget* styleSource = nullptr);

    QLabel* Msg = nullptr;
    QLabel* Icon = nullptr; // the error icon, beside a message that tells of a failure
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

    // OK-only form: Cancel hidden, OK centred and focused (and back again).
    void SetOkOnly(bool okOnly);
    // Sets the message and focuses Cancel (OK in the OK-only form); the caller
    // then opens the window and takes the answer from finished(): Accepted is OK.
    void Fill(const QString& message);

private:
    void LayoutButtons();
};

// The about box: opened window-modal over the main window (its styleSource
// and parent), without an event loop of its own.
class TAboutBoxForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* ProductWebPage = "https://github.com/folianne/folianne";
    explicit TAboutBoxForm(QWidget* styleSource = nullptr);
    QLabel* LabelAboutVersion = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* Button1 = nullptr;
    // Where a click on the link went (for tests); empty until clicked.
    QString LastOpenedLink;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
