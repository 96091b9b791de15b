#include "app/DialogForm.h"

#include "app/OpenViewUrl.h"
#include "app/UiHelpers.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int ButtonWidth = 80;
constexpr int ButtonHeight = 48;
constexpr int ButtonGap = 7;
} // namespace

TDialogForm::TDialogForm(QWidget* styleSource)
    : QDialog(styleSource, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("DialogForm"));
    setWindowTitle(QStringLiteral("Folianne"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(425, 241);
    if (styleSource) {
        setStyleSheet(styleSource->styleSheet());
        setPalette(styleSource->palette());
    }
    Msg = new QLabel(this);
    Msg->setObjectName(QStringLiteral("Msg"));
    Msg->setTextFormat(Qt::PlainText);
    Msg->setAlignment(Qt::AlignCenter);
    Msg->setWordWrap(true);
    QFont f = Msg->font();
    f.setPixelSize(15);
    Msg->setFont(f);
    Msg->setGeometry(25, 25, width() - 50, height() - 25 - ButtonHeight - 25 - 10);
    Icon = new QLabel(this);
    Icon->setObjectName(QStringLiteral("Icon"));
    Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    Icon->setGeometry(20, 25, 32, 32);
    Icon->hide();

    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    for (QPushButton* b : {ButtonOK, ButtonCancel})
        b->setFixedSize(ButtonWidth, ButtonHeight);
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    LayoutButtons();
}

void TDialogForm::LayoutButtons()
{
    const int y = height() - ButtonHeight - 20;
    if (ButtonCancel->isHidden()) {
        ButtonOK->move((width() - ButtonWidth) / 2, y);
    } else {
        const int left = (width() - 2 * ButtonWidth - ButtonGap) / 2;
        ButtonOK->move(left, y);
        ButtonCancel->move(left + ButtonWidth + ButtonGap, y);
    }
}

void TDialogForm::SetOkOnly(bool okOnly)
{
    ButtonCancel->setHidden(okOnly);
    LayoutButtons();
    ButtonOK->setDefault(okOnly);
    ButtonCancel->setDefault(!okOnly);
}

void TDialogForm::Fill(const QString& message)
{
    // A failure's message has the error icon at its left.
    const bool error = IsErrorMessage(message);
    Icon->setVisible(error);
    const int left = error ? 60 : 25;
    Msg->setGeometry(left, 25, width() - left - 25, height() - 25 - ButtonHeight - 25 - 10);
    Msg->setText(message);
    if (ButtonCancel->isHidden())
        ButtonOK->setFocus();
    else
        ButtonCancel->setFocus();
}

TAboutBoxForm::TAboutBoxForm(QWidget* styleSource)
    // A window of its own, owned by the window it takes its style from.
    : QDialog(styleSource, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AboutBoxForm"));
    setWindowTitle(QStringLiteral("Folianne"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(464, 282);
    if (styleSource) {
        setStyleSheet(styleSource->styleSheet());
        setPalette(styleSource->palette());
    }
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(20, 16, 20, 16);
    box->setSpacing(6);
    auto label = [&](const QString& text, int pixelSize, const char* name = nullptr) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignHCenter);
        l->setWordWrap(true);
        QFont f = l->font();
        if (pixelSize > 0)
            f.setPixelSize(pixelSize);
        l->setFont(f);
        if (name)
            l->setObjectName(QString::fromLatin1(name));
        box->addWidget(l);
        return l;
    };
    QLabel* product = label(QStringLiteral("Folianne"), 20);
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    label(QStringLiteral("IIIF reader for Windows"), 0);
    LabelAboutVersion = label(QStringLiteral("Version"), 0, "LabelAboutVersion");
    label(QStringLiteral("Built with Qt and Boost.JSON. Thanks to the IIIF community and to the "
                         "libraries that publish their collections openly."),
          14);
    auto* linkRow = new QHBoxLayout;
    linkRow->addStretch();
    auto* more = new QLabel(QStringLiteral("For more information see "), this);
    linkRow->addWidget(more);
    Label5 = new QLabel(QString::fromLatin1(ProductWebPage), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setTextFormat(Qt::PlainText);
    Label5->setCursor(Qt::PointingHandCursor);
    Label5->setStyleSheet(QStringLiteral("color: #1a5fb4; text-decoration: underline;"));
    Label5->installEventFilter(this);
    linkRow->addWidget(Label5);
    linkRow->addStretch();
    box->addLayout(linkRow);
    box->addStretch();
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(80, 32);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    box->addWidget(Button1, 0, Qt::AlignHCenter);
}

bool TAboutBoxForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label5 && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick)) {
        LastOpenedLink = Label5->text();
        OpenInBrowser(Label5->text());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
