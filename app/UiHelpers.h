#pragma once
// Small builders shared by the main window's toolbars.
#include <QIcon>
#include <QString>
#include <QToolButton>

// A flat toolbar button with its given name, icon and hint.
inline QToolButton* MakeToolButton(QWidget* parent, const char* name, const QIcon& icon, const QString& hint, int iconSize = 20)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(icon);
    b->setIconSize(QSize(iconSize, iconSize));
    b->setToolTip(hint);
    b->setAutoRaise(true);
    return b;
}
