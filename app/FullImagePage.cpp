#include "app/FullImagePage.h"

#include "app/Environment.h"
#include "app/Icons.h"
#include "app/UiHelpers.h"
#include "document/Document.h"
#include "iiif/Http.h"
#include "iiif/ImageRequest.h"
#include "iiif/ImageUrl.h"
#include "iiif/Prompt.h"
#include "viewer/ImageViewerTarnix.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

TFullImagePage::TFullImagePage(TDocument* document, QWidget* parent)
    : QWidget(parent)
    , Document(document)
{
    setObjectName(QStringLiteral("FullImagePage"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 0);
    auto tool = [this](const char* name, const QIcon& icon, const char* hint) {
        return MakeToolButton(this, name, icon, QString::fromLatin1(hint), 24);
    };
    SpeedButton_ImgPrev = tool("SpeedButton_ImgPrev", icons::Previous(), "Browse previous image");
    SpeedButton_ImgNext = tool("SpeedButton_ImgNext", icons::Next(), "Browse next image");
    SpeedButton4 = tool("SpeedButton4", icons::Fit(), "Fit image size to window");
    SpeedButton3 = tool("SpeedButton3", icons::Fit(), "Full size Image");
    SpeedButton3->hide(); // reloads at full resolution; the window does not offer it
    Button3 = new QPushButton(QStringLiteral("Copy URL"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton_ImgPrev, SpeedButton_ImgNext, SpeedButton4, SpeedButton3})
        bar->addWidget(w);
    bar->addStretch(1);
    bar->addWidget(Button3);
    box->addLayout(bar);

    FullImageNew = new TImageViewerTarnix(this);
    FullImageNew->setObjectName(QStringLiteral("FullImageNew"));
    FullImageNew->SetBitmapScale(0.92f);
    FullImageNew->SetTag(-1);
    box->addWidget(FullImageNew, 1);

    auto* caption = new QHBoxLayout;
    caption->setContentsMargins(6, 0, 6, 2);
    LabelCurentImage = new QLabel(this);
    LabelCurentImage->setObjectName(QStringLiteral("LabelCurentImage"));
    LabelCurentImage->setTextFormat(Qt::PlainText);
    LabelNumberFrom = new QLabel(this);
    LabelNumberFrom->setObjectName(QStringLiteral("LabelNumberFrom"));
    caption->addWidget(LabelCurentImage, 1);
    caption->addWidget(LabelNumberFrom);
    box->addLayout(caption);

    FullImgURLEditReadOnly = new QLineEdit(this);
    FullImgURLEditReadOnly->setObjectName(QStringLiteral("FullImgURLEditReadOnly"));
    FullImgURLEditReadOnly->setReadOnly(true);
    FullImgURLEditReadOnly->hide();
    box->addWidget(FullImgURLEditReadOnly);

    connect(SpeedButton_ImgPrev, &QToolButton::clicked, this, &TFullImagePage::ShowPreviousImage);
    connect(SpeedButton_ImgNext, &QToolButton::clicked, this, &TFullImagePage::ShowNextImage);
    connect(SpeedButton4, &QToolButton::clicked, this, &TFullImagePage::FitFullImage);
    connect(SpeedButton3, &QToolButton::clicked, this, &TFullImagePage::SpeedButton3Click);
    connect(Button3, &QPushButton::clicked, this, &TFullImagePage::Button3Click);

    // Drag panning with the left button alone; never on a tablet computer.
    FullImageNew->OnMouseDown = [this](TImageViewerTarnix&, QMouseEvent& e) {
        if (e.buttons() == Qt::LeftButton && e.modifiers() == Qt::NoModifier) {
            oldMousePos = QPoint(qRound(e.position().x()), qRound(e.position().y()));
            FullImageNew->viewport()->setCursor(Qt::ClosedHandCursor);
        }
    };
    FullImageNew->OnMouseMove = [this](TImageViewerTarnix& viewer, QMouseEvent& e) {
        if (FTabletPC || e.buttons() != Qt::LeftButton || e.modifiers() != Qt::NoModifier)
            return;
        qreal dx = 0;
        qreal dy = 0;
        const QPointF p = e.position();
        if (qRound(p.x()) != oldMousePos.x()) {
            dx = p.x() - oldMousePos.x();
            oldMousePos.setX(qRound(p.x()));
        }
        if (qRound(p.y()) != oldMousePos.y()) {
            dy = p.y() - oldMousePos.y();
            oldMousePos.setY(qRound(p.y()));
        }
        viewer.ScrollBy(dx, dy);
    };
    // Wheel zoom keeps the image point at the middle of the view in place.
    FullImageNew->OnMouseWheel = [](TImageViewerTarnix& viewer, TViewerMouseWheelArgs& a) {
        const double w = viewer.width();
        const double h = viewer.height();
        const QPointF p = viewer.ViewportPosition();
        const double s0 = a.ScaleBefore;
        const double s1 = a.ScaleAfter;
        if (s0 <= 0)
            return;
        viewer.SetViewportPosition(QPointF(((w / 2 + p.x()) / s0) * s1 - w / 2, ((h / 2 + p.y()) / s0) * s1 - h / 2));
        QThread::msleep(5);
    };

    // The document's reports of a download never run in the middle of a user
    // action that waits: they are handled once the wait is over.
    connect(Document, &TDocument::currentPictureChanged, this, &TFullImagePage::OnCurrentPictureChanged);
    connect(Document, &TDocument::pictureReady, this, [this](const QImage& image, const QString& url) {
        RunWhenNotWaiting(this, [this, image, url] { OnPictureReady(image, url); });
    });
    connect(Document, &TDocument::pictureFailed, this, [this](bool cancelled, bool notAnImage, const QString& reason) {
        RunWhenNotWaiting(this, [this, cancelled, notAnImage, reason] { OnPictureFailed(cancelled, notAnImage, reason); });
    });
}

TFullImagePage::~TFullImagePage() = default;

QString TFullImagePage::ScreenSize() { return QLatin1Char(',') + QString::number(Environment().ScreenHeightPx()); }

void TFullImagePage::ShowFullImage(int index, const QString& size, TCancelGeneration generation)
{
    if (!Document->HasPicture(index))
        return;
    Document->SetCurrentPictureIndex(index);
    ShowPicture(index, Document->Picture(index).ResId, size, generation);
}

void TFullImagePage::ShowPicture(int index, const QString& url, const QString& size, TCancelGeneration generation)
{
    const QString label = Document->HasPicture(index) ? Document->Picture(index).pLabel : QString();
    LabelCurentImage->setText(label);
    LabelCurentImage->setToolTip(label);
    LabelNumberFrom->setText(QStringLiteral("%1/%2").arg(index + 1).arg(Document->CanvasCount()));
    const QString sized = RewriteImageUrl(url, QString(), size, QString(), QString(), QString());
    // Nothing to download when the picture is already shown (this page again,
    // or another page with the same image) - unless a download of another
    // picture is under way: it is replaced, so it cannot land under this label.
    if (sized == FCurrentImageUrl && !Document->PictureLoading()) {
        FPictureSized = sized;
        FullImageNew->viewport()->update();
        emit pictureShown();
        return;
    }
    emit statusMessage(QStringLiteral("Loading ..."));
    emit imageResourceChanged(url);
    FPictureSized = sized;
    Document->RequestPicture(url, sized, generation);
}

void TFullImagePage::OnCurrentPictureChanged(int, int current) { FullImageNew->SetTag(current); }

void TFullImagePage::OnPictureReady(const QImage& image, const QString& url)
{
    FullImageNew->SetBitmapScale(1.0f);
    FullImageNew->SetBitmap(image);
    FCurrentImageUrl = url;
    if (url == FPictureSized)
        emit statusMessage(FShownStatus ? FShownStatus() : QString());
    PictureShown();
}

void TFullImagePage::ShowMissingPicture(const QString& reason)
{
    // No picture of another page may stay under this page's caption.
    FullImageNew->SetBitmapScale(1.0f);
    FullImageNew->SetBitmap(QImage());
    FCurrentImageUrl.clear();
    const int index = Document->CurrentPictureIndex();
    const QString label = Document->HasPicture(index) ? Document->Picture(index).pLabel : QString();
    const QString caption = QStringLiteral("%1 (picture not loaded: %2)").arg(label, reason).trimmed();
    LabelCurentImage->setText(caption);
    LabelCurentImage->setToolTip(caption + QLatin1Char('\n') + FPictureSized);
}

void TFullImagePage::OnPictureFailed(bool cancelled, bool notAnImage, const QString& reason)
{
    if (notAnImage) {
        ShowMissingPicture(reason);
        Prompt().ShowMessage(QStringLiteral("An Error occured: unable to open image."));
    } else if (cancelled) {
        // The picture shown stays; no other address is tried.
        emit pictureCancelled();
    } else {
        ShowMissingPicture(reason);
        emit statusMessage(QStringLiteral("Loading ...") + FPictureSized);
        // Whether the connection is lost; the probe is not ended by a Cancel,
        // so a Cancel never reads as a lost connection.
        QString problem;
        const QString address = FProbeAddress ? FProbeAddress() : QString();
        FConnectionProbe = StartGet(address, TTransferOptions{TTransferKind::Probe, NotCancellable, true}, problem);
        if (FConnectionProbe) {
            TTransfer* probe = FConnectionProbe.get();
            connect(probe, &TTransfer::finished, this, [this, probe] {
                FConnectionProbe.release()->deleteLater();
                if (!probe->Answered())
                    emit connectionLost();
            });
        } else {
            emit connectionLost();
        }
    }
    PictureShown();
}

void TFullImagePage::PictureShown()
{
    FullImgURLEditReadOnly->setText(FCurrentImageUrl);
    emit blurEnded();
    FitFullImage();
    FullImageNew->viewport()->update();
    if (FSoftLoaderUp) {
        FSoftLoaderUp = false;
        emit softLoaderChanged(false, QString());
    }
    emit pictureShown();
}

void TFullImagePage::ShowNextImage()
{
    const int i = Document->CurrentPictureIndex() + 1;
    if (Document->HasPicture(i))
        ShowFullImage(i, ScreenSize());
}

void TFullImagePage::ShowPreviousImage()
{
    const int i = Document->CurrentPictureIndex() - 1;
    if (Document->HasPicture(i))
        ShowFullImage(i, ScreenSize());
}

void TFullImagePage::ShowFullSizeImage(const QString& url, TCancelGeneration generation)
{
    ShowFullSize(url, generation, QString());
}

void TFullImagePage::ShowFullSize(const QString& url, TCancelGeneration generation, const QString& caption)
{
    FSoftLoaderUp = true;
    emit softLoaderChanged(true, caption);
    // The current picture again, at full resolution ("max" for an Image API 3 service).
    const int index = Document->CurrentPictureIndex();
    const int version = Document->HasPicture(index) ? Document->Picture(index).ImageApiVersion : 2;
    ShowPicture(index, url, FullSizePart(version), generation);
}

void TFullImagePage::SpeedButton3Click()
{
    const TCancelGeneration generation = ForegroundGeneration();
    ShowFullSize(FCurrentImageUrl, generation, QStringLiteral("Image loading ... "));
}

void TFullImagePage::Button3Click()
{
    FullImgURLEditReadOnly->selectAll();
    QApplication::clipboard()->setText(FullImgURLEditReadOnly->text());
}

void TFullImagePage::FitFullImage() { FullImageNew->BestFit(); }

void TFullImagePage::ClearPicture()
{
    FullImageNew->ClearBitmap(QColor::fromRgba(0xFFFFFFFF));
    FCurrentImageUrl.clear();
}

void TFullImagePage::Clear()
{
    FullImageNew->SetTag(-1);
    ClearPicture();
    FullImgURLEditReadOnly->clear();
    LabelCurentImage->clear();
    LabelNumberFrom->clear();
}

void TFullImagePage::ClearUrlField() { FullImgURLEditReadOnly->clear(); }

void TFullImagePage::StopProbe() { FConnectionProbe.reset(); }

void TFullImagePage::RefreshCaption()
{
    const int index = Document->CurrentPictureIndex();
    if (LabelNumberFrom->text().isEmpty() || !Document->HasPicture(index))
        return; // no picture's caption shown
    // A caption that says why the picture is missing keeps saying so.
    const QString label = Document->Picture(index).pLabel;
    const QString caption = LabelCurentImage->text();
    const qsizetype why = caption.indexOf(QLatin1String("(picture not loaded: "));
    if (why < 0) {
        LabelCurentImage->setText(label);
        LabelCurentImage->setToolTip(label);
        return;
    }
    const QString shown = (label + QLatin1Char(' ') + caption.mid(why)).trimmed();
    const QString tip = LabelCurentImage->toolTip();
    const qsizetype address = tip.indexOf(QLatin1Char('\n'));
    LabelCurentImage->setText(shown);
    LabelCurentImage->setToolTip(address < 0 ? shown : shown + tip.mid(address));
}
