// The full-image view: one picture at screen height, previous and next, fit,
// wheel zoom about the centre, drag panning and "Copy URL".
#include "app/Environment.h"
#include "app/Icons.h"
#include "app/ImageApiPage.h"
#include "app/MainForm.h"
#include "app/OverlayInputGate.h"
#include "app/UiHelpers.h"
#include "iiif/Http.h"
#include "iiif/ImageUrl.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

void TMainForm::BuildFullImage(QWidget* pane)
{
    auto* box = new QVBoxLayout(pane);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 0);
    auto tool = [pane](const char* name, const QIcon& icon, const char* hint) {
        return MakeToolButton(pane, name, icon, QString::fromLatin1(hint), 24);
    };
    SpeedButton_ImgPrev = tool("SpeedButton_ImgPrev", icons::Previous(), "Browse previous image");
    SpeedButton_ImgNext = tool("SpeedButton_ImgNext", icons::Next(), "Browse next image");
    SpeedButton4 = tool("SpeedButton4", icons::Fit(), "Fit image size to window");
    SpeedButton3 = tool("SpeedButton3", icons::Fit(), "Full size Image");
    SpeedButton3->hide(); // reloads at full resolution; the window does not offer it
    Button3 = new QPushButton(QStringLiteral("Copy URL"), pane);
    Button3->setObjectName(QStringLiteral("Button3"));
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton_ImgPrev, SpeedButton_ImgNext, SpeedButton4, SpeedButton3})
        bar->addWidget(w);
    bar->addStretch(1);
    bar->addWidget(Button3);
    box->addLayout(bar);

    FullImageNew = new TImageViewerTarnix(pane);
    FullImageNew->setObjectName(QStringLiteral("FullImageNew"));
    FullImageNew->SetBitmapScale(0.92f);
    FullImageNew->SetTag(-1);
    box->addWidget(FullImageNew, 1);

    auto* caption = new QHBoxLayout;
    caption->setContentsMargins(6, 0, 6, 2);
    LabelCurentImage = new QLabel(pane);
    LabelCurentImage->setObjectName(QStringLiteral("LabelCurentImage"));
    LabelCurentImage->setTextFormat(Qt::PlainText);
    LabelNumberFrom = new QLabel(pane);
    LabelNumberFrom->setObjectName(QStringLiteral("LabelNumberFrom"));
    caption->addWidget(LabelCurentImage, 1);
    caption->addWidget(LabelNumberFrom);
    box->addLayout(caption);

    FullImgURLEditReadOnly = new QLineEdit(pane);
    FullImgURLEditReadOnly->setObjectName(QStringLiteral("FullImgURLEditReadOnly"));
    FullImgURLEditReadOnly->setReadOnly(true);
    FullImgURLEditReadOnly->hide();
    box->addWidget(FullImgURLEditReadOnly);

    connect(SpeedButton_ImgPrev, &QToolButton::clicked, this, &TMainForm::ShowPreviousImage);
    connect(SpeedButton_ImgNext, &QToolButton::clicked, this, &TMainForm::ShowNextImage);
    connect(SpeedButton4, &QToolButton::clicked, this, &TMainForm::FitFullImage);
    connect(SpeedButton3, &QToolButton::clicked, this, &TMainForm::SpeedButton3Click);
    connect(Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);

    // Drag panning with the left button alone; never on a tablet computer.
    FullImageNew->OnMouseDown = [this](TImageViewerTarnix&, QMouseEvent& e) {
        if (e.buttons() == Qt::LeftButton && e.modifiers() == Qt::NoModifier) {
            oldMousePos = QPoint(qRound(e.position().x()), qRound(e.position().y()));
            FullImageNew->viewport()->setCursor(Qt::ClosedHandCursor);
        }
    };
    FullImageNew->OnMouseMove = [this](TImageViewerTarnix& viewer, QMouseEvent& e) {
        if (State().isTabletPC || e.buttons() != Qt::LeftButton || e.modifiers() != Qt::NoModifier)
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
}

QString TMainForm::ScreenSize() const { return QLatin1Char(',') + QString::number(Environment().ScreenHeightPx()); }

int TMainForm::FindPictureByResId(const QString& url, QString& label) const
{
    const int index = Document->FindPictureByResId(url);
    label = index >= 0 ? Document->Picture(index).pLabel : QString();
    return index;
}

void TMainForm::ShowFullImage(const QString& url, bool setIndex, const QString& size, TCancelGeneration generation)
{
    TAppState& st = State();
    const QString sized = RewriteImageUrl(url, QString(), size, QString(), QString(), QString());
    if (sized == st.currentImageUrl) {
        // Nothing to download: the picture is already shown.
        FullImageNew->viewport()->update();
        if (FOpen.waitingForPicture0)
            OnPicture0Shown();
        return;
    }
    ProgresStatus(QStringLiteral("Loading ..."));
    QString label;
    if (setIndex) {
        Document->SetCurrentPictureIndex(FindPictureByResId(url, label));
    } else {
        FindPictureByResId(url, label);
    }
    if (ImageApiPage)
        ImageApiPage->SetBaseUrl(url);
    LabelCurentImage->setText(label);
    LabelNumberFrom->setText(QStringLiteral("%1/%2").arg(Document->CurrentPictureIndex() + 1).arg(Document->CanvasCount()));
    LabelCurentImage->setToolTip(label);
    FPictureSized = sized;
    Document->RequestPicture(url, sized, generation);
}

void TMainForm::OnCurrentPictureChanged(int previous, int current)
{
    FullImageNew->SetTag(current);
    if (lgImages) {
        lgImages->InvalidateIndex(previous);
        lgImages->InvalidateIndex(current);
        lgImages->update();
    }
}

void TMainForm::OnPictureReady(const QImage& image, const QString& url)
{
    TAppState& st = State();
    FullImageNew->SetBitmapScale(1.0f);
    FullImageNew->SetBitmap(image);
    st.currentImageUrl = url;
    if (url == FPictureSized)
        ProgresStatus(Document->Filling() && FOpen.stage == TOpenStage::Filling ? ProgressText() : QString());
    PictureShown();
}

void TMainForm::OnPictureFailed(bool cancelled, bool notAnImage)
{
    if (notAnImage) {
        FullImageNew->SetBitmapScale(1.0f);
        FullImageNew->SetBitmap(QImage());
        Prompt().ShowMessage(QStringLiteral("An Error occured: unable to open image."));
    } else if (cancelled) {
        // The picture shown stays; no other address is tried.
        ShowCancelled();
    } else {
        ProgresStatus(QStringLiteral("Loading ...") + FPictureSized);
        // Whether the connection is lost; the probe is not ended by a Cancel,
        // so a Cancel never reads as a lost connection.
        QString problem;
        FConnectionProbe = StartGet(ProbeAddress(), TTransferOptions{TTransferKind::Probe, NotCancellable, true}, problem);
        if (FConnectionProbe) {
            TTransfer* probe = FConnectionProbe.get();
            connect(probe, &TTransfer::finished, this, [this, probe] {
                FConnectionProbe.release()->deleteLater();
                if (!probe->Answered())
                    NoInternetConnection(true);
            });
        } else {
            NoInternetConnection(true);
        }
    }
    PictureShown();
}

void TMainForm::PictureShown()
{
    FullImgURLEditReadOnly->setText(State().currentImageUrl);
    BlurEffect1->setEnabled(false);
    FitFullImage();
    FullImageNew->viewport()->update();
    if (FSoftLoaderUp) {
        FSoftLoaderUp = false;
        ShowLoadeSoft(false);
    }
    if (FOpen.waitingForPicture0)
        OnPicture0Shown();
}

void TMainForm::ShowNextImage()
{
    const int i = Document->CurrentPictureIndex() + 1;
    if (Document->HasPicture(i))
        ShowFullImage(Document->Picture(i).ResId, true, ScreenSize());
}

void TMainForm::ShowPreviousImage()
{
    const int i = Document->CurrentPictureIndex() - 1;
    if (Document->HasPicture(i))
        ShowFullImage(Document->Picture(i).ResId, true, ScreenSize());
}

void TMainForm::ShowFullSizeImage(const QString& url, TCancelGeneration generation)
{
    FSoftLoaderUp = true;
    ShowLoadeSoft(true);
    ShowFullImage(url, false, QStringLiteral("full"), generation);
}

void TMainForm::SpeedButton3Click()
{
    const TCancelGeneration generation = ForegroundGeneration();
    LoaderLabel->setText(QStringLiteral("Image loading ... "));
    ShowFullSizeImage(State().currentImageUrl, generation);
}

void TMainForm::Button3Click()
{
    FullImgURLEditReadOnly->selectAll();
    QApplication::clipboard()->setText(FullImgURLEditReadOnly->text());
}

void TMainForm::FitFullImage()
{
    if (FullImageNew)
        FullImageNew->BestFit();
}
