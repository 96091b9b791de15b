#pragma once
// The sign-in box: "User ID" and "Password" fields, the button that reveals
// the password while held, "Log in" and "Sign in ..." (the registration page).
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

struct TSignInControls {
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* Login_PWD_Edit = nullptr; // password mode
    QToolButton* SpeedButton15 = nullptr; // reveal
    QPushButton* SpeedButtonLogin = nullptr;
    QPushButton* Button2 = nullptr;
};

// Builds the box's controls, top to bottom, into box (which has no layout yet).
TSignInControls BuildSignInBox(QWidget* box);
