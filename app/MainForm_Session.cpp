// Sign-in and session: the sign-in box, the exchange with the service, the
// side menu of a signed-in or signed-out user, sign-out. The service keeps no
// session: the credentials stay in the (hidden) sign-in fields while a user is
// signed in and every collection call sends them again.
#include "app/ListSupport.h"
#include "app/MainForm.h"
#include "app/OverlayInputGate.h"
#include "app/OpenViewUrl.h"
#include "app/SignInPanel.h"
#include "config/VireoConf.h"
#include "service/DlbRestClient.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

void TMainForm::CreateServiceClient()
{
    DlbRestClient = new TDlbRestClient(this);
    DlbRestClient->setObjectName(QStringLiteral("DlbRestClient"));
    // A sign-in request is pending until its exchange ends, read or not.
    connect(DlbRestClient, &TDlbRestClient::exchangeEnded, this, [this] { FSignInPending = false; });
    // An error that escaped a completion is shown as any that escapes a user action.
    connect(DlbRestClient, &TDlbRestClient::completionFailed, this, [this](const QString& message) { Prompt().ShowMessage(message); });
    BuildAccountUi();
}

void TMainForm::BuildAccountUi()
{
    const TSignInControls box = BuildSignInBox(LocCtrlLayout);
    LoginNameEdit = box.LoginNameEdit;
    Login_PWD_Edit = box.Login_PWD_Edit;
    SpeedButton15 = box.SpeedButton15;
    SpeedButtonLogin = box.SpeedButtonLogin;
    Button2 = box.Button2;
    if (LocCtrlLayout->parentWidget() == MultiLogLayout)
        MultiLogLayout->setFixedHeight(LocCtrlLayout->sizeHint().height());

    connect(SpeedButtonLogin, &QPushButton::clicked, this, [this] { RunUserAction([this] { SpeedButtonLoginClick(); }); });
    // Enter in either field does what "Log in" does.
    for (QLineEdit* field : {LoginNameEdit, Login_PWD_Edit})
        connect(field, &QLineEdit::returnPressed, this, [this] { RunUserAction([this] { SpeedButtonLoginClick(); }); });
    new TEventHook(SpeedButton15, [this](QEvent* event) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            SpeedButton15MouseDown();
            break;
        case QEvent::MouseButtonRelease:
        case QEvent::Leave:
            SpeedButton15MouseUp();
            break;
        default:
            break;
        }
        return false;
    });
    connect(Button2, &QPushButton::clicked, this, [this] { RunUserAction([this] { Button2Click(); }); });
    connect(SpeedButtonLogout, &QToolButton::clicked, this, [this] { RunUserAction([this] { SpeedButtonLogoutClick(); }); });

    BuildCollectionUi();
    BuildNewsUi();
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

void TMainForm::SpeedButtonLoginClick()
{
    DoBeforeLogin();
    if (!DlbRestClient || LoginNameEdit->text().trimmed().isEmpty() || Login_PWD_Edit->text().trimmed().isEmpty())
        return;
    // One sign-in at a time: a press while the request waits for its reply is ignored.
    if (FSignInPending)
        return;
    DlbRestClient->userAuthenticate(LoginNameEdit->text(), Login_PWD_Edit->text(), [this] { OnUserAuthenticate(); });
    FSignInPending = DlbRestClient->IsBusy();
    ProcessPendingEvents();
}

void TMainForm::SpeedButton15MouseDown() { Login_PWD_Edit->setEchoMode(QLineEdit::Normal); }

void TMainForm::SpeedButton15MouseUp() { Login_PWD_Edit->setEchoMode(QLineEdit::Password); }

void TMainForm::Button2Click()
{
    QString refusal;
    if (!OpenInBrowser(QString::fromLatin1(DalibraRegisterUrl), &refusal) && !refusal.isEmpty())
        ProgresStatus(refusal);
}

void TMainForm::OnUserAuthenticate()
{
    if (DlbRestClient->UserInfo().errorCode != 0) {
        isUserLoged = false;
        Prompt().ShowMessage(QStringLiteral("Invalid user ID or password."));
    } else {
        ArrangeSideMenu(true);
        DlbRestClient->collectionGet(LoginNameEdit->text(), Login_PWD_Edit->text(), [this] { OnCollectionGet(); });
        TabControlDefault->setCurrentWidget(TabItemDocument);
        HideSideMenu();
        SpeedButtonLogout->show();
        // The box (with the credentials of the session) is parked out of sight.
        LocCtrlLayout->setParent(LayoutLogin);
        MultiLogLayout->setFixedHeight(0);
        SetCollectionTabsVisible(true);
        if (QWidget* last = FState.lastDetailTab; last && TabControlDocDetail->indexOf(last) >= 0)
            TabControlDocDetail->setCurrentWidget(last);
        TabControlCollection->setCurrentWidget(TabItemKolekce);
        SpeedButtonColection->setEnabled(true);
        SpeedButtonColection->show();
        SpeedButtonBrowser->hide();
        isUserLoged = true;
        const QString name = DlbRestClient->UserInfo().userName;
        LabelUserName->setProperty("fullName", name);
        LabelUserName->setText(name);
        SetSideMenuTextVisible(SideMenuDocked());
    }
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
    // The save blocks until its reply is handled; an error it raises ends the
    // sign-out here, with the user still signed in and the changes kept.
    if (FState.collectionChanged && Prompt().Ask(QStringLiteral("Collection is changed. Do you want save it?")))
        ActionSaveCollectionOnServerExecute();
    LocCtrlLayout->setParent(MultiLogLayout);
    MultiLogLayout->layout()->addWidget(LocCtrlLayout);
    LocCtrlLayout->show();
    MultiLogLayout->setFixedHeight(LocCtrlLayout->sizeHint().height());
    Login_PWD_Edit->clear();
    Login_PWD_Edit->setEchoMode(QLineEdit::Password);
    LoginNameEdit->clear();
    SpeedButtonLogout->hide();
    LogoutUser();
}

void TMainForm::LogoutUser()
{
    TAppState& st = FState;
    isUserLoged = false;
    st.collectionChanged = false;
    // Nothing of this user's collection is left for the next one.
    if (DlbRestClient)
        DlbRestClient->ClearSession();
    st.collectionJson = std::make_unique<json::object>();
    collectionCheckNum = 0;
    SetButtonsEnabledDefault();
    SetButtonsBrowserOnly();
    ListViewCollection->clear();
    SetCollectionButtons();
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
    SpeedButtonAddDocToCollection->setEnabled(isDocumentOpen);
    ActionAddUrlToCollection->setEnabled(isDocumentOpen);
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
