#include "app/DialogPrompt.h"

#include "app/DialogForm.h"
#include "app/MainForm.h"
#include "app/UiHelpers.h"

#include <QMessageBox>
#include <QPushButton>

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
