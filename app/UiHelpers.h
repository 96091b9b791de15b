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

#include <QAbstractItemModel>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

// A grey hint in the middle of a list while it has no items.
inline void SetEmptyListHint(QListWidget* list, const QString& hint)
{
    auto* label = new QLabel(hint, list->viewport());
    label->setObjectName(list->objectName() + QStringLiteral("EmptyHint"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #7a8594; padding: 24px;"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* box = new QVBoxLayout(list->viewport());
    box->addWidget(label);
    auto follow = [list, label] { label->setVisible(list->count() == 0); };
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, label, follow);
    QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, label, follow);
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, label, follow);
    follow();
}

#include <QPlainTextEdit>

// A read-only text pane with its given name; pixelSize 0 keeps the font's size.
inline QPlainTextEdit* MakeReadOnlyMemo(QPlainTextEdit* memo, const char* name, int pixelSize)
{
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    if (pixelSize > 0) {
        QFont f = memo->font();
        f.setPixelSize(pixelSize);
        memo->setFont(f);
    }
    return memo;
}

inline QPlainTextEdit* ReadOnlyMemo(QWidget* parent, const char* name, int pixelSize)
{
    return MakeReadOnlyMemo(new QPlainTextEdit(parent), name, pixelSize);
}
