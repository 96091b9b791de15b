// The address bar: the manifest URL field, "Go", the add-to-collection button
// and the field's own context menu.
#include "app/CollectionPage.h"
#include "app/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>

void TMainForm::ApplyOpenRule()
{
    // Not while an open validates or loads; a fill under way is stopped for a new open.
    ButtonDocOpen->setEnabled(!Edit_DocUrl->text().trimmed().isEmpty() && !FOpening->HoldsWindow());
}

// The online list keeps web addresses: a local file's path means nothing on
// another computer and is not sent to the service.
bool TMainForm::DocumentOnTheWeb() const
{
    const QString scheme = QUrl(FDocument->currentDocumentUrl()).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void TMainForm::ApplyCollectionRule()
{
    // Not while an open validates or loads; while pictures fill in, the document is known.
    const bool canAdd = isUserLoged && isDocumentOpen && DocumentOnTheWeb() && !FOpening->HoldsWindow()
        && CollectionPage->CanChange(); // not while the service's collection is unread
    SpeedButtonAddDocToCollection->setEnabled(canAdd);
    ActionAddUrlToCollection->setEnabled(canAdd);
    SpeedButtonAddDocToCollection->setToolTip(isDocumentOpen && !DocumentOnTheWeb()
                                                  ? QStringLiteral("Add document to list (not for a document opened from a file)")
                                                  : QStringLiteral("Add document to list"));
    SpeedButtonAddDocToCollection->setVisible(isUserLoged);
}

void TMainForm::ConnectAddressBar()
{
    connect(Edit_DocUrl, &QLineEdit::textChanged, this, [this] {
        ApplyOpenRule();
        ApplyCollectionRule();
    });
    connect(Edit_DocUrl, &QLineEdit::textEdited, this, [this] { ApplyOpenRule(); });
    connect(Edit_DocUrl, &QLineEdit::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenuAddressEdit->popup(Edit_DocUrl->mapToGlobal(pos)); });
    connect(MenuItemPaste, &QAction::triggered, this, &TMainForm::MenuItemPasteClick);
    connect(MenuItemSelectAll, &QAction::triggered, this, &TMainForm::MenuItemSelectAllClick);
    connect(MenuItemDelete, &QAction::triggered, this, &TMainForm::MenuItemDeleteClick);
    connect(MenuItemCopy, &QAction::triggered, this, &TMainForm::MenuItemCopyClick);
    connect(ButtonDocOpen, &QPushButton::clicked, this, &TMainForm::ButtonDocOpenClick);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit_DocUrl) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            ApplyOpenRule();
            ApplyCollectionRule();
            break;
        case QEvent::MouseButtonDblClick:
            Edit_DocUrl->selectAll();
            return true;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            ApplyOpenRule();
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                ButtonDocOpenClick();
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::MenuItemPasteClick()
{
    Edit_DocUrl->insert(QApplication::clipboard()->text());
    ApplyOpenRule();
    ApplyCollectionRule();
}

void TMainForm::MenuItemSelectAllClick() { Edit_DocUrl->selectAll(); }

void TMainForm::MenuItemDeleteClick() { Edit_DocUrl->clear(); }

void TMainForm::MenuItemCopyClick()
{
    if (Edit_DocUrl->hasSelectedText())
        QApplication::clipboard()->setText(Edit_DocUrl->selectedText());
    ApplyOpenRule();
    ApplyCollectionRule();
}
