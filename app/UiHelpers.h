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

#include <QMessageBox>

// A message and the reason behind it, the reason on a line of its own with a
// capital letter and a full stop: "Invalid URL." and "the reply is larger
// than 256 MB" make "Invalid URL.\nThe reply is larger than 256 MB.". Without
// a reason the message stays as it is.
inline QString WithReason(const QString& message, const QString& reason)
{
    QString why = reason.trimmed();
    if (why.isEmpty())
        return message;
    why[0] = why[0].toUpper();
    if (!why.endsWith(QLatin1Char('.')) && !why.endsWith(QLatin1Char('!')) && !why.endsWith(QLatin1Char('?')))
        why += QLatin1Char('.');
    return message.isEmpty() ? why : message + QLatin1Char('\n') + why;
}

// Whether a message tells of a failure (shown with the error icon) rather
// than informs: the program's failure messages start so.
inline bool IsErrorMessage(const QString& text)
{
    static const char* const openings[] = {"An Error occured", "Invalid URL.", "Manifest not valid!",
                                           "DLB API server error", "This link points to a local file",
                                           "This document has no pictures", "Error "};
    for (const char* opening : openings) {
        if (text.startsWith(QLatin1String(opening)))
            return true;
    }
    return false;
}

inline QMessageBox::Icon MessageBoxIcon(const QString& text)
{
    return IsErrorMessage(text) ? QMessageBox::Critical : QMessageBox::Information;
}

#include <QPainter>
#include <QStyle>

// A one-line label that shows its text shortened in the middle when it is too
// narrow for it; text() stays the whole text (give it a tooltip with it too).
class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The text as drawn at the label's width.
    QString ShownText() const { return fontMetrics().elidedText(text(), Qt::ElideMiddle, qMax(0, contentsRect().width())); }
    // However long the text, the label may be as narrow as its layout needs.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        style()->drawItemText(&painter, contentsRect(), int(QStyle::visualAlignment(layoutDirection(), alignment())),
                              palette(), isEnabled(), ShownText(), foregroundRole());
    }
};
