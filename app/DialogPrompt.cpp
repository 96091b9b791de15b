#include "app/DialogPrompt.h"

#include "app/DialogForm.h"
#include "app/MainForm.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox* Box(QWidget* parent, const QString& text)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QStringLiteral("Folianne"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

} // namespace

void TDialogPrompt::ShowMessage(const QString& text)
{
    std::unique_ptr<QMessageBox> box(Box(FForm, text));
    box->setIcon(QMessageBox::Information);
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
}

bool TDialogPrompt::Ask(const QString& text)
{
    if (!FForm || !FForm->DialogForm) {
        std::unique_ptr<QMessageBox> box(Box(FForm, text));
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box->setDefaultButton(QMessageBox::Cancel);
        return box->exec() == QMessageBox::Ok;
    }
    TDialogForm* dialog = FForm->DialogForm;
    dialog->SetOkOnly(false);
    FForm->SetDialogPosition(dialog);
    return dialog->Execute(text);
}

void TDialogPrompt::Notify(const QString& text)
{
    if (!FForm || !FForm->DialogForm) {
        ShowMessage(text);
        return;
    }
    TDialogForm* dialog = FForm->DialogForm;
    dialog->SetOkOnly(true);
    FForm->SetDialogPosition(dialog);
    dialog->Execute(text);
    dialog->SetOkOnly(false);
}

bool TDialogPrompt::AskYesNo(const QString& text)
{
    std::unique_ptr<QMessageBox> box(Box(FForm, text));
    box->setIcon(QMessageBox::Question);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Yes"));
    box->button(QMessageBox::No)->setText(QStringLiteral("No"));
    return box->exec() == QMessageBox::Yes;
}
