// Views, side menu, button states, the busy overlay and the placing of dialogs.
#include "app/DialogForm.h"
#include "app/FullImagePage.h"
#include "app/Icons.h"
#include "app/DocumentPage.h"
#include "app/MainForm.h"
#include "app/ValidatorPane.h"
#include "app/NewsPage.h"
#include "app/SignInPage.h"
#include "app/OverlayInputGate.h"
#include "app/ViewsArea.h"
#include "service/CollectionSync.h"
#include "viewer/ImageViewerTarnix.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <cmath>

void TMainForm::ShowLoader(bool show)
{
    // A save of the collection keeps the overlay until it ends.
    if (!show && FCollectionSync->Saving())
        return;
    PlaceOverlay();
    LayoutAniIndicator->setVisible(show);
    if (show)
        LayoutAniIndicator->raise();
    BlurEffect1->setEnabled(show);
    LayoutDefault->setEnabled(!show);
}

void TMainForm::ShowLoadeSoft(bool show)
{
    PlaceOverlay();
    LayoutAniIndicator->setVisible(show);
    if (show)
        LayoutAniIndicator->raise();
    AniIndicator->hide();
    BlurEffect1->setEnabled(false);
    LayoutDefault->setEnabled(!show);
}

void TMainForm::ButtonLoaderCancelClick()
{
    if (!LayoutAniIndicator->isVisible())
        return;
    if (FCollectionSync->Saving())
        FCollectionSync->Cancel(); // the change stays, for the next save
    else if (FSignInOverlay)
        SignInPage->CancelSignIn(); // its reply, should it come, is dropped
    else if (FOpening->Stage() != TOpenStage::None)
        FOpening->Cancel(); // the open's own work ends too, not only its transfers
    else
        CancelForeground();
}

void TMainForm::ShowCancelled()
{
    Label_statusBar->setText(transfertext::Cancelled());
    Label_statusBar->repaint();
}

void TMainForm::SetSideMenuTextVisible(bool visible)
{
    for (QToolButton* b : {SpeedButtonColection, SpeedButtonBrowser, SpeedButtonNews, SpeedButtonAbout, SpeedButtonLogout})
        b->setToolButtonStyle(visible ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    // The collapsed strip is too narrow for the name: it is shortened there.
    const QString name = LabelUserName->property("fullName").toString();
    if (!name.isEmpty())
        LabelUserName->setText(visible ? name : LabelUserName->fontMetrics().elidedText(name, Qt::ElideRight, SideMenuCollapsedWidth - 4));
}

void TMainForm::SizeUserArea(bool docked)
{
    const int pictureWidth = (docked ? SideMenuDockedWidth : SideMenuCollapsedWidth) - 2 * 8;
    const int pictureHeight = docked ? pictureWidth - UserPictureOffset : pictureWidth;
    const int side = qMax(8, qMin(pictureWidth, pictureHeight));
    ImageUser->setPixmap(icons::UserPicture(side));
    ImageUser->setFixedHeight(pictureHeight + ImageUser->contentsMargins().top());
    const QMargins labelMargins = LabelUserName->contentsMargins();
    LayoutUserLoged->setFixedHeight(ImageUser->contentsMargins().top() + pictureHeight + LabelUserName->height()
                                    + labelMargins.top() + labelMargins.bottom());
}

void TMainForm::ShowSideMenu()
{
    FSideMenuDocked = true;
    MultiLogLayout->show();
    ViewsArea->SetDocked(true, SideMenuDockedWidth, 0);
    SetSideMenuTextVisible(true);
    SizeUserArea(true);
    LocCtrlLayout->setFixedWidth(SideMenuDockedWidth);
    ArrangeSideMenu(isUserLoged);
}

void TMainForm::HideSideMenu()
{
    FSideMenuDocked = false;
    MultiLogLayout->hide();
    ViewsArea->SetDocked(false, SideMenuCollapsedWidth, SideMenuCollapsedWidth);
    SetSideMenuTextVisible(false);
    SizeUserArea(false);
}

void TMainForm::SpeedButton10Click()
{
    if (FSideMenuDocked)
        HideSideMenu();
    else
        ShowSideMenu();
}

void TMainForm::SetButtonsEnabledDefault()
{
    SpeedButtonColection->setEnabled(false);
    SpeedButtonColection->hide();
    SpeedButtonNews->setEnabled(false);
    ButtonDocOpen->setEnabled(false);
    SpeedButtonAddDocToCollection->setEnabled(false);
    FullImagePage->ClearUrlField();
    DocumentPage->ShowDocumentTabs(isDocumentOpen);
    ApplyCollectionRule();
}

void TMainForm::SetButtonsBrowserOnly()
{
    SpeedButtonColection->hide();
    SetCollectionTabsVisible(false);
    if (isDocumentOpen) {
        SpeedButtonBrowser->show();
        SpeedButtonBrowser->setEnabled(true);
    } else {
        SpeedButtonBrowser->hide();
    }
}

void TMainForm::SetPressedMenuButtons(QToolButton* Btn, bool Value)
{
    for (QToolButton* b : {SpeedButtonNews, SpeedButtonColection, SpeedButtonAbout, SpeedButtonBrowser})
        b->setChecked(false);
    if (Btn) {
        if (Value && !Btn->isCheckable())
            Btn->setCheckable(true);
        Btn->setChecked(Value);
    }
    SpeedButtonValidMsgs->setEnabled(SpeedButtonColection->isChecked() || SpeedButtonBrowser->isChecked());
}

void TMainForm::SpeedButtonColectionClick()
{
    if (TabControlDefault->currentWidget() == TabItemDocument)
        SetCollectionTabsVisible(TabControlCollection->isHidden());
    TabControlDefault->setCurrentWidget(TabItemDocument);
    SetPressedMenuButtons(SpeedButtonColection, true);
}

void TMainForm::SpeedButtonBrowserClick()
{
    if (TabControlDefault->currentWidget() == TabItemDocument)
        SetCollectionTabsVisible(false);
    TabControlDefault->setCurrentWidget(TabItemDocument);
    SetPressedMenuButtons(SpeedButtonBrowser, true);
}

void TMainForm::SpeedButtonNewsClick()
{
    TabControlDefault->setCurrentWidget(TabItemDLBnews);
    NewsPage->setFocus(); // the page hands it to its list
    SpeedButtonColection->setChecked(false);
    SpeedButtonAbout->setChecked(false);
    SetPressedMenuButtons(SpeedButtonNews, SpeedButtonNews->isChecked());
}

void TMainForm::SpeedButtonAboutClick()
{
    if (!AboutBoxForm)
        return;
    SetDialogPosition(AboutBoxForm);
    AboutBoxForm->LabelAboutVersion->setText(QString::fromLatin1(VersionText));
    // Window-modal and returns at once: the window's thread goes on with its
    // events, and a prompt that comes meanwhile waits until the box is closed
    // (TDialogPrompt).
    AboutBoxForm->open();
}

void TMainForm::SpeedButtonValidMsgsClick() { MemoValidator->setVisible(!MemoValidator->isVisible()); }

QPoint TMainForm::DialogPositionFor(const QRect& frame)
{
    // Halves to the nearest integer, ties to even.
    auto half = [](int v) { return int(std::nearbyint(v / 2.0)); };
    return QPoint(frame.left() + half(frame.width()), frame.top() + half(frame.height()));
}

void TMainForm::SetDialogPosition(QWidget* dialog)
{
    if (dialog)
        dialog->move(DialogPositionFor(QRect(pos(), size())));
}


void TMainForm::ConnectViewHandlers()
{
    // Menu buttons behave as a group of radio buttons: a click leaves the
    // clicked one pressed (the handlers release the others).
    auto menuClick = [this](QToolButton* b, void (TMainForm::*handler)()) {
        connect(b, &QToolButton::clicked, this, [this, b, handler] {
            b->setChecked(true);
            (this->*handler)();
        });
    };
    menuClick(SpeedButtonColection, &TMainForm::SpeedButtonColectionClick);
    menuClick(SpeedButtonBrowser, &TMainForm::SpeedButtonBrowserClick);
    menuClick(SpeedButtonNews, &TMainForm::SpeedButtonNewsClick);
    connect(SpeedButtonAbout, &QToolButton::clicked, this, &TMainForm::SpeedButtonAboutClick);
    connect(SpeedButton10, &QToolButton::clicked, this, &TMainForm::SpeedButton10Click);
    connect(SpeedButtonValidMsgs, &QToolButton::clicked, this, &TMainForm::SpeedButtonValidMsgsClick);
    // The full image laid out while the gallery tab was hidden is fitted when it comes to the front.
    connect(DocumentPage, &TDocumentPage::fitWanted, this, &TMainForm::FitFullImage);
}

void TMainForm::SetCollectionTabsVisible(bool visible)
{
    TabControlCollection->setVisible(visible);
    Splitter5->setVisible(visible);
}
