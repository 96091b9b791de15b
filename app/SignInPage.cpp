/*
 * Builds the sign-in box's fields and buttons in a vertical layout and wires them to the handlers.
 * Each handler runs through RunUserAction, so an escaping std::exception is shown as a message. A
 * sign-in goes through the service client. The box emits signInStarted when the client reports it
 * is authenticating. On the client's exchangeEnded, it emits signInEnded once that is no longer
 * so. The reply callback separately reports acceptance or refusal from the client's user info.
 */
#include "app/SignInPage.h"

#include "app/Icons.h"
#include "app/ListSupport.h"
#include "app/OpenViewUrl.h"
#include "iiif/Errors.h"
#include "iiif/Prompt.h"
#include "service/DlbRestClient.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Sets the object name and hands the widget back, so creation, naming and assignment fit in one
// line.
template <class T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QLabel* Caption(QWidget* parent, const char* name, const QString& text)
{
    auto* label = Named(new QLabel(text, parent), name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TSignInPage::TSignInPage(TDlbRestClient* client, QWidget* parent)
    : QWidget(parent)
    , FClient(client)
{
    setObjectName(QStringLiteral("SignInPage"));
    // The controls, top to bottom.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 8);
    column->setSpacing(4);

    column->addWidget(Caption(this, "LabelUserId", QStringLiteral("User ID")));
    LoginNameEdit = Named(new QLineEdit(this), "LoginNameEdit");
    LoginNameEdit->setMinimumHeight(28);
    column->addWidget(LoginNameEdit);

    column->addWidget(Caption(this, "LabelPassword", QStringLiteral("Password")));
    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(4);
    Login_PWD_Edit = Named(new QLineEdit(this), "Login_PWD_Edit");
    Login_PWD_Edit->setEchoMode(QLineEdit::Password);
    Login_PWD_Edit->setMinimumHeight(28);
    passwordRow->addWidget(Login_PWD_Edit, 1);
    SpeedButton15 = Named(new QToolButton(this), "SpeedButton15");
    SpeedButton15->setIcon(icons::Eye());
    SpeedButton15->setToolTip(QStringLiteral("Show password"));
    SpeedButton15->setFixedSize(28, 28);
    // NoFocus keeps the focus in the password field while the eye button is pressed.
    SpeedButton15->setFocusPolicy(Qt::NoFocus);
    passwordRow->addWidget(SpeedButton15);
    column->addLayout(passwordRow);

    column->addSpacing(4);
    SpeedButtonLogin = Named(new QPushButton(icons::Login(Qt::black), QStringLiteral("Log in"), this), "SpeedButtonLogin");
    SpeedButtonLogin->setMinimumHeight(30);
    column->addWidget(SpeedButtonLogin);
    Button2 = Named(new QPushButton(QStringLiteral("Sign in ..."), this), "Button2");
    Button2->setFlat(true);
    Button2->setCursor(Qt::PointingHandCursor);
    Button2->setStyleSheet(QStringLiteral("color: #ffffff; text-decoration: underline;"));
    column->addWidget(Button2);

    connect(SpeedButtonLogin, &QPushButton::clicked, this, [this] { RunUserAction([this] { SpeedButtonLoginClick(); }); });
    // Enter in either field does what "Log in" does.
    for (QLineEdit* field : {LoginNameEdit, Login_PWD_Edit})
        connect(field, &QLineEdit::returnPressed, this, [this] { RunUserAction([this] { SpeedButtonLoginClick(); }); });
    // Watches the eye button's raw events rather than its clicks. A press shows the password; a
    // release or the pointer leaving hides it, so it does not stay visible when the button is let
    // go elsewhere. The callback returns false for every event.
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
    // The sign-in's exchange ends however it ends: answered, failed, timed out or cancelled.
    if (FClient)
        connect(FClient, &TDlbRestClient::exchangeEnded, this, [this] {
            // FSigningIn ignores exchanges that end while no sign-in of this box runs. While the
            // client is still authenticating, the signal waits for a later exchange end.
            if (FSigningIn && !FClient->IsAuthenticating()) {
                FSigningIn = false;
                emit signInEnded();
            }
        });
}

template <class F>
void TSignInPage::RunUserAction(F&& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        // Only std::exception is caught; its text comes from ExceptionMessage.
        Prompt().ShowMessage(ExceptionMessage(e));
    }
}

// Asks the client rather than FSigningIn, so a sign-in started elsewhere through the same client
// also counts.
bool TSignInPage::SignInPending() const { return FClient && FClient->IsAuthenticating(); }

TSignInCredentials TSignInPage::Credentials() const { return {LoginNameEdit->text(), Login_PWD_Edit->text()}; }

void TSignInPage::Clear()
{
    Login_PWD_Edit->clear();
    // Password mode is set again in case Clear comes while the eye button is held.
    Login_PWD_Edit->setEchoMode(QLineEdit::Password);
    LoginNameEdit->clear();
}

void TSignInPage::SpeedButtonLoginClick()
{
    emit aboutToSignIn();
    const TSignInCredentials typed = Credentials();
    // Blank means empty after trimming, so a password of spaces alone is not sent; a non-blank one
    // is sent untrimmed.
    if (!FClient || typed.user.trimmed().isEmpty() || typed.password.trimmed().isEmpty())
        return;
    // One sign-in at a time: a press while the request waits for its reply is ignored.
    if (SignInPending())
        return;
    FClient->userAuthenticate(typed.user, typed.password, [this] { OnUserAuthenticate(); },
                              [this] { emit notServiceReply(); });
    // The client's state is read back rather than assumed. If it did not start authenticating,
    // neither signInStarted nor signInEnded is emitted.
    FSigningIn = FClient->IsAuthenticating();
    if (FSigningIn)
        emit signInStarted();
}

void TSignInPage::CancelSignIn()
{
    if (FClient)
        FClient->CancelSignIn();
}

void TSignInPage::OnUserAuthenticate()
{
    // A nonzero errorCode in the user info counts as refusal; zero means accepted, with the
    // userName the client reports.
    if (FClient->UserInfo().errorCode != 0)
        emit signInRefused();
    else
        emit signedIn(FClient->UserInfo().userName);
}

void TSignInPage::SpeedButton15MouseDown() { Login_PWD_Edit->setEchoMode(QLineEdit::Normal); }

void TSignInPage::SpeedButton15MouseUp() { Login_PWD_Edit->setEchoMode(QLineEdit::Password); }

void TSignInPage::Button2Click()
{
    QString refusal;
    // Only a refusal is put on the status line; a failure of the desktop to open the page leaves
    // refusal empty and says nothing.
    if (!OpenInBrowser(QString::fromLatin1(RegisterUrl), &refusal) && !refusal.isEmpty())
        emit statusMessage(refusal);
}
