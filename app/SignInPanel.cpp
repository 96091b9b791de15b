/*
 * Builds the sign-in box's widgets into the caller's box widget and returns pointers to the ones
 * the caller wires up. The layout and every widget get box as parent, so box owns them all. Named
 * gives each widget its object name, and Caption makes the plain-text field labels.
 */
#include "app/SignInPanel.h"

#include "app/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

template <class T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QLabel* Caption(QWidget* parent, const char* name, const QString& text)
{
    auto* label = Named(new QLabel(text, parent), name);
    // Plain text keeps a caption from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TSignInControls BuildSignInBox(QWidget* box)
{
    TSignInControls c;
    // Passing box installs this layout on it, which is why box must have no layout yet.
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 4, 12, 8);
    column->setSpacing(4);

    column->addWidget(Caption(box, "LabelUserId", QStringLiteral("User ID")));
    c.LoginNameEdit = Named(new QLineEdit(box), "LoginNameEdit");
    c.LoginNameEdit->setMinimumHeight(28);
    column->addWidget(c.LoginNameEdit);

    column->addWidget(Caption(box, "LabelPassword", QStringLiteral("Password")));
    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(4);
    c.Login_PWD_Edit = Named(new QLineEdit(box), "Login_PWD_Edit");
    c.Login_PWD_Edit->setEchoMode(QLineEdit::Password);
    c.Login_PWD_Edit->setMinimumHeight(28);
    // Stretch 1 gives the password field all spare width. The reveal button keeps its fixed 28 x
    // 28, which matches the field's minimum height.
    passwordRow->addWidget(c.Login_PWD_Edit, 1);
    c.SpeedButton15 = Named(new QToolButton(box), "SpeedButton15");
    c.SpeedButton15->setIcon(icons::Eye());
    c.SpeedButton15->setToolTip(QStringLiteral("Show password"));
    c.SpeedButton15->setFixedSize(28, 28);
    // Without focus, Tab skips the button, and a click on it leaves the focus in the password
    // field.
    c.SpeedButton15->setFocusPolicy(Qt::NoFocus);
    passwordRow->addWidget(c.SpeedButton15);
    column->addLayout(passwordRow);

    column->addSpacing(4);
    c.SpeedButtonLogin = Named(new QPushButton(icons::Login(Qt::black), QStringLiteral("Log in"), box), "SpeedButtonLogin");
    c.SpeedButtonLogin->setMinimumHeight(30);
    column->addWidget(c.SpeedButtonLogin);
    c.Button2 = Named(new QPushButton(QStringLiteral("Sign in ..."), box), "Button2");
    // The flat style, underlined white text and hand cursor make this button look like a link.
    c.Button2->setFlat(true);
    c.Button2->setCursor(Qt::PointingHandCursor);
    c.Button2->setStyleSheet(QStringLiteral("color: #ffffff; text-decoration: underline;"));
    column->addWidget(c.Button2);
    return c;
}
