// The session: what the window does once the sign-in page reports, the side
// menu of a signed-in or signed-out user, sign-out. The service keeps no
// session: the credentials stay in the (parked) sign-in page while a user is
// signed in and every collection call sends them again.
#include "app/CollectionPage.h"
#include "app/DocumentPage.h"
#include "app/MainForm.h"
#include "app/NewsPage.h"
#include "app/SignInPage.h"
#include "config/VireoConf.h"
#include "service/CollectionSync.h"
#include "service/DlbRestClient.h"

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

void TMainForm::CreateServiceClient()
{
    DlbRestClient = new TDlbRestClient(this);
    DlbRestClient->setObjectName(QStringLiteral("DlbRestClient"));
    FCollectionSync->SetServiceClient(DlbRestClient);
    // An error that escaped a completion is shown as any that escapes a user action.
    connect(DlbRestClient, &TDlbRestClient::completionFailed, this, [this](const QString& message) { Prompt().ShowMessage(message); });
    NewsPage->SetServiceClient(DlbRestClient);
    BuildAccountUi();
}

void TMainForm::BuildAccountUi()
{
    SignInPage = new TSignInPage(DlbRestClient, LocCtrlLayout);
    auto* box = new QVBoxLayout(LocCtrlLayout);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(SignInPage);
    if (LocCtrlLayout->parentWidget() == MultiLogLayout)
        MultiLogLayout->setFixedHeight(LocCtrlLayout->sizeHint().height());

    connect(SignInPage, &TSignInPage::aboutToSignIn, this, &TMainForm::DoBeforeLogin);
    // The session's reactions run inside the exchange's completion: an error
    // escaping them is shown here, as the client would show it.
    connect(SignInPage, &TSignInPage::signedIn, this,
            [this](const QString& userName) { RunUserAction([&] { OnSignedIn(userName); }); });
    connect(SignInPage, &TSignInPage::signInRefused, this, [this] { RunUserAction([this] { OnSignInRefused(); }); });
    connect(SignInPage, &TSignInPage::statusMessage, this, &TMainForm::ProgresStatus);
    // A sign-in that takes a while shows the overlay, whose Cancel ends it;
    // a quick one does not flash it.
    connect(SignInPage, &TSignInPage::signInStarted, this, [this] {
        QTimer::singleShot(SignInOverlayDelayMs, this, [this] {
            if (!SignInPage->SignInPending() || LayoutAniIndicator->isVisible())
                return;
            FSignInOverlay = true;
            LoaderLabel->setText(QStringLiteral("Signing in ..."));
            ShowLoader(true);
        });
    });
    connect(SignInPage, &TSignInPage::signInEnded, this, [this] {
        if (!std::exchange(FSignInOverlay, false))
            return;
        ShowLoader(false);
        LoaderLabel->setText(QStringLiteral("Loading ..."));
    });
    connect(SignInPage, &TSignInPage::notServiceReply, this, [this] {
        Prompt().ShowMessage(QString::fromLatin1(NotServiceReplyText));
        DoAfterLoging();
    });
    connect(SpeedButtonLogout, &QToolButton::clicked, this, [this] { RunUserAction([this] { SpeedButtonLogoutClick(); }); });

    BuildCollectionUi();
}

void TMainForm::DoBeforeLogin()
{
    if (!DlbRestClient)
        return;
    // The configured address (even an empty one) once a configuration is
    // loaded; the built-in default only without one.
    DlbRestClient->SetBaseURL(
        ReadVireoSettings(FState.appConfig.get()).ServiceApiAddress(QString::fromLatin1(DalibraApiDefaultUrl)));
}

void TMainForm::OnSignInRefused()
{
    isUserLoged = false;
    Prompt().ShowMessage(QStringLiteral("Invalid user ID or password."));
    DoAfterLoging();
}

void TMainForm::OnSignedIn(const QString& userName)
{
    ArrangeSideMenu(true);
    const TSignInCredentials credentials = SignInPage->Credentials();
    // The user's changes that no save has stored yet come back with them.
    CollectionPage->StartSession(DlbRestClient->BaseURL(), credentials.user);
    DlbRestClient->collectionGet(
        credentials.user, credentials.password,
        [this] {
            // A reply that arrives after the user signed out belongs to nobody.
            if (isUserLoged)
                FCollectionSync->Fetched();
        },
        [this] {
            // Not the service's reply: the list says that nothing was fetched, not that it is empty.
            if (!isUserLoged)
                return;
            CollectionPage->SetNotFetched();
            Prompt().ShowMessage(QString::fromLatin1(NotServiceReplyText));
        });
    TabControlDefault->setCurrentWidget(TabItemDocument);
    HideSideMenu();
    SpeedButtonLogout->show();
    // The box (with the credentials of the session) is parked out of sight.
    LocCtrlLayout->setParent(LayoutLogin);
    MultiLogLayout->setFixedHeight(0);
    SetCollectionTabsVisible(true);
    DocumentPage->RestoreLastTab();
    TabControlCollection->setCurrentWidget(TabItemKolekce);
    SpeedButtonColection->setEnabled(true);
    SpeedButtonColection->show();
    SpeedButtonBrowser->hide();
    isUserLoged = true;
    LabelUserName->setProperty("fullName", userName);
    LabelUserName->setText(userName);
    SetSideMenuTextVisible(SideMenuDocked());
    DoAfterLoging();
}

void TMainForm::DoAfterLoging()
{
    SpeedButtonColection->setEnabled(isUserLoged);
    if (isUserLoged)
        SetPressedMenuButtons(SpeedButtonColection, true);
    else
        SpeedButtonColection->setChecked(false);
    ApplyCollectionRule();
}

void TMainForm::SpeedButtonLogoutClick()
{
    if (CollectionPage->Changed()) {
        // Kept for later, the changes wait in the journal for the user's next sign-in.
        AskAboutCollectionChanges(
            [this] {
                if (isUserLoged)
                    SignOut();
            },
            [] {});
        return;
    }
    SignOut();
}

void TMainForm::SignOut()
{
    LocCtrlLayout->setParent(MultiLogLayout);
    MultiLogLayout->layout()->addWidget(LocCtrlLayout);
    LocCtrlLayout->show();
    MultiLogLayout->setFixedHeight(LocCtrlLayout->sizeHint().height());
    SignInPage->Clear();
    SpeedButtonLogout->hide();
    LogoutUser();
}

void TMainForm::LogoutUser()
{
    isUserLoged = false;
    // Nothing of this user's collection is left for the next one.
    if (DlbRestClient)
        DlbRestClient->ClearSession();
    SetButtonsEnabledDefault();
    SetButtonsBrowserOnly();
    CollectionPage->Clear();
    SpeedButtonNews->setEnabled(true);
    LabelUserName->setProperty("fullName", QStringLiteral("anonymous"));
    LabelUserName->setText(QStringLiteral("anonymous"));
    SetSideMenuTextVisible(SideMenuDocked());
    if (isDocumentOpen) {
        SetPressedMenuButtons(SpeedButtonBrowser, true);
        SpeedButtonBrowserClick();
    } else {
        SetPressedMenuButtons(SpeedButtonNews, true);
    }
    ArrangeSideMenu(false);
}

void TMainForm::ArrangeSideMenu(bool signedIn)
{
    LayoutLogin->hide();
    LayoutDefault->show();
    SpeedButtonAddDocToCollection->setEnabled(isDocumentOpen && DocumentOnTheWeb());
    ActionAddUrlToCollection->setEnabled(isDocumentOpen && DocumentOnTheWeb());
    SpeedButtonAddDocToCollection->setVisible(signedIn);
    SetCollectionTabsVisible(signedIn);
    SpeedButtonBrowser->setVisible(signedIn);

    // The menu's order under the user picture: a signed-in user has the
    // collection and the news on top; otherwise the sign-in box comes first,
    // then the open document, then the news.
    auto* menu = qobject_cast<QVBoxLayout*>(MultiView->layout());
    const QList<QWidget*> order = signedIn
        ? QList<QWidget*>{SpeedButtonColection, SpeedButtonNews, MultiLogLayout, SpeedButtonBrowser}
        : QList<QWidget*>{MultiLogLayout, SpeedButtonBrowser, SpeedButtonColection, SpeedButtonNews};
    if (menu) {
        for (QWidget* w : order)
            menu->removeWidget(w);
        int at = menu->indexOf(LayoutUserLoged) + 1;
        for (QWidget* w : order)
            menu->insertWidget(at++, w);
    }
    if (signedIn) {
        SpeedButtonColection->show();
        SpeedButtonNews->show();
    } else {
        if (isDocumentOpen)
            SpeedButtonBrowser->show();
        SpeedButtonColection->setVisible(isUserLoged);
        SpeedButtonNews->show();
        if (!isDocumentOpen)
            SpeedButtonNewsClick();
    }
    SpeedButtonBrowser->setVisible(!isUserLoged && isDocumentOpen);
    MultiView->update();
}
