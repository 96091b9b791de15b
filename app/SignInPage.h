#pragma once
// The sign-in box: "User ID" and "Password" fields, the button that reveals
// the password while held, "Log in" and "Sign in ..." (the registration page).
//
// The box runs the sign-in exchange with the service and reports its outcome;
// the session that follows (menus, collection, sign-out) is the window's. The
// service keeps no session: the credentials stay in the box while a user is
// signed in, and every collection call reads them through Credentials().
#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QToolButton;
class TDlbRestClient;

struct TSignInCredentials {
    QString user;
    QString password;
};

class TSignInPage : public QWidget {
    Q_OBJECT
public:
    // The service's registration page, opened by "Sign in ...".
    static constexpr const char* RegisterUrl = "https://www.dalibra.cz/en/user/register";

    // client: the service client the sign-in goes through (may be null: "Log in" then does nothing).
    explicit TSignInPage(TDlbRestClient* client, QWidget* parent = nullptr);

    // The user's name and password as typed.
    TSignInCredentials Credentials() const;
    // Forgets the credentials (sign-out): empty fields, the password hidden again.
    void Clear();
    // True while a sign-in request waits for its reply.
    bool SignInPending() const;
    // Ends the sign-in request under way; its reply, should it come, is dropped.
    void CancelSignIn();

    // "Log in", and Enter in either field: sends the credentials unless a
    // field is blank or a sign-in is already pending.
    void SpeedButtonLoginClick();
    // The eye button: the password shows while it is held.
    void SpeedButton15MouseDown();
    void SpeedButton15MouseUp();
    // "Sign in ...": the registration page in the system browser.
    void Button2Click();

signals:
    // "Log in" was pressed, before anything is checked or sent: the window
    // points the service client at the configured service.
    void aboutToSignIn();
    // The service accepted the credentials; userName is the user's full name.
    void signedIn(const QString& userName);
    // The service refused them.
    void signInRefused();
    // The sign-in request was sent; signInEnded() follows once its exchange has
    // ended, however (before signedIn() or signInRefused(), if either comes).
    void signInStarted();
    void signInEnded();
    // What answered was not the service's reply (an HTML page, a redirect, JSON of other types).
    void notServiceReply();
    // A line for the status bar.
    void statusMessage(const QString& text);

private:
    void OnUserAuthenticate();
    // Runs a user action of the box; an error escaping it is shown in a message box.
    template <class F>
    void RunUserAction(F&& action);

    TDlbRestClient* FClient = nullptr;
    bool FSigningIn = false; // signInStarted() was emitted, signInEnded() not yet
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* Login_PWD_Edit = nullptr; // password mode
    QToolButton* SpeedButton15 = nullptr; // reveal
    QPushButton* SpeedButtonLogin = nullptr;
    QPushButton* Button2 = nullptr;
};
