#include "app/DialogPrompt.h"

#include "app/DialogForm.h"
#include "app/MainForm.h"
#include "app/UiHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QMessageBox* Box(QWidget* parent, const QString& text)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("PromptBox"));
    box->setWindowTitle(QStringLiteral("Folianne"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

// The window of a choice: the text over a row of its buttons. A button ends
// it with its index + 1; the close box and Esc end it with 0 (Rejected).
QDialog* ChoiceBox(QWidget* parent, const QString& text, const QStringList& buttons, int defaultButton)
{
    auto* box = new QDialog(parent);
    box->setObjectName(QStringLiteral("ChoiceBox"));
    box->setWindowTitle(QStringLiteral("Folianne"));
    auto* column = new QVBoxLayout(box);
    auto* label = new QLabel(text, box);
    label->setObjectName(QStringLiteral("ChoiceText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(buttons.at(i), box);
        button->setObjectName(QStringLiteral("ChoiceButton%1").arg(i));
        // Only the default button is pressed by Enter, wherever the focus is.
        button->setAutoDefault(false);
        button->setDefault(i == defaultButton);
        QObject::connect(button, &QPushButton::clicked, box, [box, i] { box->done(i + 1); });
        row->addWidget(button);
        if (i == defaultButton)
            button->setFocus();
    }
    column->addLayout(row);
    return box;
}

} // namespace

TDialogPrompt::~TDialogPrompt()
{
    QObject::disconnect(FAboutClosed);
    // A message box of ours goes with the prompt; the question window is the form's.
    if (FUp && FUp != (FForm ? static_cast<QDialog*>(FForm->DialogForm) : nullptr))
        delete FUp.data();
}

void TDialogPrompt::Show(const TEntry& entry)
{
    // The about box is up: the entry waits until it is closed, so that
    // nothing opens over it.
    QDialog* about = FForm ? FForm->AboutBoxForm : nullptr;
    if (about && about->isVisible()) {
        FAboutClosed = QObject::connect(about, &QDialog::finished, Anchor(), [this, entry] {
            QObject::disconnect(FAboutClosed);
            Show(entry);
        });
        return;
    }
    TDialogForm* form = FForm ? FForm->DialogForm : nullptr;
    switch (entry.kind) {
    case TKind::Question:
    case TKind::Notice:
        if (form) {
            // The one question window, refilled only now that the prompt before it has been answered.
            form->SetOkOnly(entry.kind == TKind::Notice);
            FForm->SetDialogPosition(form);
            form->Fill(entry.text);
            Open(form, false, QDialog::Accepted);
            return;
        }
        if (entry.kind == TKind::Question) {
            QMessageBox* box = Box(FForm, entry.text);
            box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box->setDefaultButton(QMessageBox::Cancel);
            Open(box, true, QMessageBox::Ok);
            return;
        }
        [[fallthrough]];
    case TKind::Message: {
        QMessageBox* box = Box(FForm, entry.text);
        box->setIcon(MessageBoxIcon(entry.text)); // a failure shows the error icon
        box->setStandardButtons(QMessageBox::Ok);
        Open(box, true, QMessageBox::Ok);
        return;
    }
    case TKind::YesNo: {
        QMessageBox* box = Box(FForm, entry.text);
        box->setIcon(QMessageBox::Question);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->button(QMessageBox::Yes)->setText(QStringLiteral("Yes"));
        box->button(QMessageBox::No)->setText(QStringLiteral("No"));
        Open(box, true, QMessageBox::Yes);
        return;
    }
    case TKind::Choice: {
        QDialog* box = ChoiceBox(FForm, entry.text, entry.buttons, entry.defaultButton);
        if (FForm)
            FForm->SetDialogPosition(box);
        Open(box, true, -1);
        return;
    }
    case TKind::Barrier:
        break;
    }
    Answered(true);
}

void TDialogPrompt::Open(QDialog* dialog, bool ownDialog, int acceptedResult)
{
    FUp = dialog;
    if (ownDialog)
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One answer per showing; the connection goes with the queue.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(dialog, &QDialog::finished, Anchor(), [this, dialog, connection, acceptedResult](int result) {
        QObject::disconnect(*connection);
        if (FUp != dialog)
            return; // taken down: nobody waits for it
        FUp = nullptr;
        // A choice's result is its button's index + 1 (0: closed without one).
        if (acceptedResult < 0)
            Chosen(result - 1);
        else
            Answered(result == acceptedResult);
    });
    dialog->open(); // window-modal; the window's thread goes on with its events
}

void TDialogPrompt::TakeDown()
{
    QObject::disconnect(FAboutClosed);
    QPointer<QDialog> up = std::exchange(FUp, nullptr);
    if (up)
        up->reject();
}
