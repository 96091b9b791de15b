#include "app/ImageApiPage.h"

#include "iiif/Http.h"
#include "iiif/Transfer.h"
#include "viewer/ImageViewerTarnix.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

template <class T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QSpinBox* SpinBox(QWidget* parent, const char* name, int minimum, int maximum, int value, int step = 1)
{
    auto* box = Named(new QSpinBox(parent), name);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setValue(value);
    box->setGroupSeparatorShown(false);
    box->setAccelerated(true);
    return box;
}

QComboBox* ComboBox(QWidget* parent, const char* name, const QStringList& entries)
{
    auto* box = Named(new QComboBox(parent), name);
    box->addItems(entries);
    box->setCurrentIndex(0);
    return box;
}

// What the controls start at, and go back to when the page is reset.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kPercent = 50;
constexpr int kRegionX = 0;
constexpr int kRegionY = 0;
constexpr int kRegionW = 50;
constexpr int kRegionH = 50;
constexpr int kAngle = 0;

QFormLayout* FormLayout(QWidget* page)
{
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

} // namespace

TImageApiPage::TImageApiPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ImageApiPage"));

    EditUrl = Named(new QLineEdit(this), "EditUrl");
    EditUrl->setReadOnly(true);

    TabControl2 = Named(new QTabWidget(this), "TabControl2");
    BuildSizePage();
    BuildRegionPage();
    BuildRotationPage();
    BuildQualityPage();
    TabControl2->setCurrentWidget(TabItem2);
    TabControl2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    TabControl2->setUsesScrollButtons(false); // every tab header stays visible

    Button1 = Named(new QPushButton(QStringLiteral("Odeslat požadavek"), this), "Button1");
    connect(Button1, &QPushButton::clicked, this, &TImageApiPage::Button1Click);
    LabelImageApiVersion = Named(new QLabel(this), "LabelImageApiVersion");
    LabelRequestStatus = Named(new QLabel(this), "LabelRequestStatus");
    LabelRequestStatus->setWordWrap(true);
    LabelRequestStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    ImageViewerIIIFclient = Named(new TImageViewerTarnix(this), "ImageViewerIIIFclient");
    ImageViewerIIIFclient->setMinimumSize(200, 150);

    auto* panel = Named(new QWidget(this), "PanelRequest");
    auto* panelBox = new QVBoxLayout(panel);
    panelBox->setContentsMargins(0, 0, 0, 0);
    panelBox->addWidget(LabelImageApiVersion);
    panelBox->addWidget(TabControl2);
    panelBox->addWidget(Button1);
    panelBox->addWidget(LabelRequestStatus);
    panelBox->addStretch(1);
    panel->setFixedWidth(std::max(330, panel->sizeHint().width()));

    auto* body = new QHBoxLayout;
    body->addWidget(panel);
    body->addWidget(ImageViewerIIIFclient, 1);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(6, 6, 6, 6);
    box->addWidget(EditUrl);
    box->addLayout(body, 1);
    SetService(FApiVersion);
}

// A decode under way is dropped with FDecodes.
TImageApiPage::~TImageApiPage() = default;

void TImageApiPage::BuildSizePage()
{
    TabItem1 = Named(new QWidget, "TabItem1");
    ComboBoxImageSize = ComboBox(TabItem1, "ComboBoxImageSize",
                                 {QStringLiteral("plná (full)"), QStringLiteral("maximální (max)"),
                                  QStringLiteral("preference šířky (w,)"), QStringLiteral("preference výšky (,h)"),
                                  QStringLiteral("procentuelní (pct: n)"), QStringLiteral("šířka,výška (w, h)"),
                                  QStringLiteral("optim. šířka, výška (! w, h)")});
    SpinBoxWidh = SpinBox(TabItem1, "SpinBoxWidh", 1, 10000, kWidth, 10);
    SpinBoxHeight = SpinBox(TabItem1, "SpinBoxHeight", 1, 10000, kHeight, 10);
    SpinBoxPct = SpinBox(TabItem1, "SpinBoxPct", 1, 100, kPercent);
    auto* form = FormLayout(TabItem1);
    form->addRow(ComboBoxImageSize);
    form->addRow(QStringLiteral("šířka:"), SpinBoxWidh);
    form->addRow(QStringLiteral("výška:"), SpinBoxHeight);
    form->addRow(QStringLiteral("procent:"), SpinBoxPct);
    TabControl2->addTab(TabItem1, QStringLiteral("Velikost"));
}

void TImageApiPage::BuildRegionPage()
{
    TabItem2 = Named(new QWidget, "TabItem2");
    ComboBoxImageRegion = ComboBox(TabItem2, "ComboBoxImageRegion",
                                   {QStringLiteral("bez výřezu (full)"), QStringLiteral("čtverec (square)"),
                                    QStringLiteral("v bodech (x,y,w,h)"), QStringLiteral("v proc. (x,y,w,h)")});
    // Pixels or percent, depending on the entry; the values fit both.
    SpinBoxRegionX = SpinBox(TabItem2, "SpinBoxRegionX", 0, 100000, kRegionX, 10);
    SpinBoxRegionY = SpinBox(TabItem2, "SpinBoxRegionY", 0, 100000, kRegionY, 10);
    SpinBoxRegionW = SpinBox(TabItem2, "SpinBoxRegionW", 1, 100000, kRegionW, 10);
    SpinBoxRegionH = SpinBox(TabItem2, "SpinBoxRegionH", 1, 100000, kRegionH, 10);
    auto* form = FormLayout(TabItem2);
    form->addRow(QStringLiteral("typ:"), ComboBoxImageRegion);
    form->addRow(QStringLiteral("x:"), SpinBoxRegionX);
    form->addRow(QStringLiteral("y:"), SpinBoxRegionY);
    form->addRow(QStringLiteral("šířka:"), SpinBoxRegionW);
    form->addRow(QStringLiteral("výška:"), SpinBoxRegionH);
    TabControl2->addTab(TabItem2, QStringLiteral("Výřez"));
}

void TImageApiPage::BuildRotationPage()
{
    TabItem3 = Named(new QWidget, "TabItem3");
    // Steps of a right angle, the rotations every image server offers; any
    // other angle can be typed.
    SpinBoxRotationAngle = SpinBox(TabItem3, "SpinBoxRotationAngle", 0, 360, kAngle, 90);
    CheckBoxFlip = Named(new QCheckBox(QStringLiteral("Převrátit"), TabItem3), "CheckBoxFlip");
    auto* form = FormLayout(TabItem3);
    form->addRow(QStringLiteral("Stupně"), SpinBoxRotationAngle);
    form->addRow(QString(), CheckBoxFlip);
    TabControl2->addTab(TabItem3, QStringLiteral("Rotace/Převrácení"));
}

void TImageApiPage::BuildQualityPage()
{
    TabItem6 = Named(new QWidget, "TabItem6");
    GroupBoxQuality = Named(new QGroupBox(QStringLiteral("Zobrazení"), TabItem6), "GroupBoxQuality");
    RadioButton1 = Named(new QRadioButton(QStringLiteral("výchozí"), GroupBoxQuality), "RadioButton1");
    RadioButton2 = Named(new QRadioButton(QStringLiteral("barevné"), GroupBoxQuality), "RadioButton2");
    RadioButton3 = Named(new QRadioButton(QStringLiteral("odstíny šedé"), GroupBoxQuality), "RadioButton3");
    RadioButton4 = Named(new QRadioButton(QStringLiteral("černobílé"), GroupBoxQuality), "RadioButton4");
    FQualityGroup = new QButtonGroup(this);
    auto* groupBox = new QVBoxLayout(GroupBoxQuality);
    int id = ImageRequest::QualityDefault;
    for (QRadioButton* b : {RadioButton1, RadioButton2, RadioButton3, RadioButton4}) {
        FQualityGroup->addButton(b, id++);
        groupBox->addWidget(b);
    }
    RadioButton1->setChecked(true);
    ComboBox1 = ComboBox(TabItem6, "ComboBox1", {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("gif")});
    auto* form = FormLayout(TabItem6);
    form->addRow(GroupBoxQuality);
    form->addRow(ComboBox1);
    TabControl2->addTab(TabItem6, QStringLiteral("Kvalita/Formát"));
}

ImageRequest TImageApiPage::Choices() const
{
    ImageRequest r;
    r.SizeEntry = ComboBoxImageSize->currentIndex();
    r.SizeW = SpinBoxWidh->value();
    r.SizeH = SpinBoxHeight->value();
    r.SizePct = SpinBoxPct->value();
    r.RegionEntry = ComboBoxImageRegion->currentIndex();
    r.RegionX = SpinBoxRegionX->value();
    r.RegionY = SpinBoxRegionY->value();
    r.RegionW = SpinBoxRegionW->value();
    r.RegionH = SpinBoxRegionH->value();
    r.Flip = CheckBoxFlip->isChecked();
    r.Angle = SpinBoxRotationAngle->value();
    r.Quality = FQualityGroup->checkedId();
    r.Format = ComboBox1->currentIndex() < 0 ? QString() : ComboBox1->currentText();
    r.ApiVersion = FApiVersion;
    return r;
}

void TImageApiPage::SetService(int apiVersion)
{
    FApiVersion = apiVersion;
    const bool imageService = apiVersion > 0;
    LabelImageApiVersion->setText(imageService ? QStringLiteral("IIIF Image API %1").arg(apiVersion)
                                               : QStringLiteral("A plain image, without an image service"));
    // A plain image has no parts to choose: it is what it is.
    TabControl2->setEnabled(imageService);
    Button1->setEnabled(imageService);
    Button1->setToolTip(imageService ? QString() : QStringLiteral("This picture has no image service: it is shown as it is."));
}

void TImageApiPage::SetBaseUrl(const QString& url, int apiVersion)
{
    EditUrl->setText(url);
    SetService(apiVersion);
    // The outcome told was that of a request for another picture.
    if (!Loading())
        SetStatus(QString());
}

void TImageApiPage::Button1Click()
{
    if (!Button1->isEnabled())
        return;
    const QString request = ImageRequestUrl(EditUrl->text(), Choices());
    EditUrl->setText(request);
    LoadPicture(request);
}

void TImageApiPage::ShowPicture(const QString& iURL, int apiVersion, int picture)
{
    FPicture = picture;
    const QString request = apiVersion > 0 ? FullSizeImageUrl(iURL, apiVersion) : iURL;
    SetBaseUrl(request, apiVersion);
    LoadPicture(request);
}

bool TImageApiPage::Loading() const { return bool(FTransfer) || FDecoding; }

QString TImageApiPage::StatusText() const { return LabelRequestStatus->text(); }

void TImageApiPage::Cancel()
{
    FDecodes.Cancel();
    FDecoding = false;
    FTransfer.reset();
}

void TImageApiPage::Reset()
{
    Cancel();
    FPicture = -1;
    EditUrl->clear();
    ImageViewerIIIFclient->SetBitmap(QImage());
    SetStatus(QString());
    SetService(2);
    ComboBoxImageSize->setCurrentIndex(0);
    SpinBoxWidh->setValue(kWidth);
    SpinBoxHeight->setValue(kHeight);
    SpinBoxPct->setValue(kPercent);
    ComboBoxImageRegion->setCurrentIndex(0);
    SpinBoxRegionX->setValue(kRegionX);
    SpinBoxRegionY->setValue(kRegionY);
    SpinBoxRegionW->setValue(kRegionW);
    SpinBoxRegionH->setValue(kRegionH);
    SpinBoxRotationAngle->setValue(kAngle);
    CheckBoxFlip->setChecked(false);
    RadioButton1->setChecked(true);
    ComboBox1->setCurrentIndex(0);
    TabControl2->setCurrentWidget(TabItem2);
}

void TImageApiPage::SetStatus(const QString& text) { LabelRequestStatus->setText(text); }

void TImageApiPage::Tell(const QString& message)
{
    SetStatus(message);
    if (OnMessage)
        OnMessage(message);
}

void TImageApiPage::LoadPicture(const QString& url)
{
    Cancel();
    SetStatus(QStringLiteral("Loading ..."));
    QString problem;
    TTransferOptions options{TTransferKind::Image};
    // The page's own request: the Cancel of the foreground operation leaves it alone.
    options.cancelGeneration = NotCancellable;
    FTransfer = StartGet(url, options, problem);
    if (!FTransfer) {
        // An address that cannot be requested says nothing about the connection.
        Tell(QStringLiteral("The image request cannot be sent: %1 (%2)").arg(problem, url));
        return;
    }
    TTransfer* transfer = FTransfer.get();
    connect(transfer, &TTransfer::finished, this, [this, transfer, url] { OnAnswer(transfer, url); });
}

void TImageApiPage::OnAnswer(TTransfer* transfer, const QString& url)
{
    std::unique_ptr<TTransfer> done = std::move(FTransfer);
    // The transfer is in the middle of its signal: it goes once that is over.
    done.release()->deleteLater();
    if (transfer->Cancelled())
        return;
    if (!transfer->Answered()) {
        SetStatus(QStringLiteral("No answer: %1 (%2)").arg(transfer->FailureReason(), url));
        if (OnNoInternetConnection)
            OnNoInternetConnection(true);
        return;
    }
    if (transfer->Status() != 200) {
        const QString status = QStringLiteral("HTTP %1 %2").arg(transfer->Status()).arg(transfer->ReasonPhrase()).trimmed();
        Tell(QStringLiteral("The image server answered %1: %2").arg(status, url));
        return;
    }
    FDecoding = true;
    FDecodes.Run(
        [body = transfer->TakeBody()] {
            QImage image;
            if (!image.loadFromData(body))
                image = QImage();
            return image;
        },
        [this, url](const QImage& image) { OnDecoded(image, url); });
}

void TImageApiPage::OnDecoded(const QImage& image, const QString& url)
{
    if (!FDecoding)
        return;
    FDecoding = false;
    if (image.isNull()) {
        // The picture shown stays.
        Tell(QStringLiteral("The answer to the image request is not a readable image: %1").arg(url));
        return;
    }
    SetStatus(QStringLiteral("%1 × %2").arg(image.width()).arg(image.height()));
    ImageViewerIIIFclient->SetBitmap(image);
}
