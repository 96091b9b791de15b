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
        if (AppState().isTabletPC || e.buttons() != Qt::LeftButton || e.modifiers() != Qt::NoModifier)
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
    label.clear();
    if (!DirtyDataList)
        return -1;
    for (int i = 0; i < DirtyDataList->Count(); ++i) {
        if ((*DirtyDataList)[i]->resId == url) {
            label = (*DirtyDataList)[i]->iLabel;
            return i;
        }
    }
    return -1;
}

void TMainForm::ShowFullImage(const QString& url, bool setIndex, const QString& size, TCancelGeneration generation)
{
    TAppState& st = AppState();
    const QString sized = RewriteImageUrl(url, QString(), size, QString(), QString(), QString());
    if (sized == st.currentImageUrl) {
        // Nothing to download: the picture is already shown.
        FullImageNew->viewport()->update();
        return;
    }
    ProgresStatus(QStringLiteral("Loading ..."));
    QString label;
    if (setIndex) {
        const int previous = CurrentPictureIndex;
        CurrentPictureIndex = FindPictureByResId(url, label);
        FullImageNew->SetTag(CurrentPictureIndex);
        if (lgImages) {
            lgImages->InvalidateIndex(previous);
            lgImages->InvalidateIndex(CurrentPictureIndex);
            lgImages->update();
        }
    }
    if (ImageApiPage)
        ImageApiPage->SetBaseUrl(url);
    auto show = [this](const QByteArray& bytes) {
        QImage image;
        FullImageNew->SetBitmapScale(1.0f);
        FullImageNew->SetBitmap(QImage());
        if (!image.loadFromData(bytes))
            throw EFolianneError(QStringLiteral("not an image"));
        FullImageNew->SetBitmap(image);
    };
    try {
        LabelCurentImage->setText(label);
        LabelNumberFrom->setText(QStringLiteral("%1/%2").arg(CurrentPictureIndex + 1).arg(DirtyDataList ? DirtyDataList->Count() : 0));
        LabelCurentImage->setToolTip(label);
        ProcessPendingEvents();
        const TTransferOptions image{TTransferKind::Image, qint64(generation)};
        QByteArray bytes;
        QString error;
        if (DownloadToStream(sized, bytes, false, error, image)) {
            show(bytes);
            st.currentImageUrl = sized;
            ProgresStatus(QString());
        } else if (IsCancelled(generation)) {
            // The picture shown stays; no other address is tried.
            ShowCancelled();
        } else {
            ProgresStatus(QStringLiteral("Loading ...") + sized);
            bytes.clear();
            if (DownloadToStream(url, bytes, false, error, image)) {
                show(bytes);
                st.currentImageUrl = url;
            } else if (IsCancelled(generation)) {
                ShowCancelled();
            } else {
                // The probe is not ended by a Cancel: a Cancel never reads as a lost connection.
                QString probeError;
                if (!IsUrlReachable(ProbeAddress(), false, probeError, TTransferOptions{TTransferKind::Probe, NotCancellable, true}))
                    NoInternetConnection(true);
            }
        }
        FullImgURLEditReadOnly->setText(st.currentImageUrl);
    } catch (const std::exception&) {
        Prompt().ShowMessage(QStringLiteral("An Error occured: unable to open image."));
    }
    BlurEffect1->setEnabled(false);
    FitFullImage();
    FullImageNew->viewport()->update();
}

void TMainForm::ShowNextImage()
{
    const int i = CurrentPictureIndex + 1;
    if (!DirtyDataList || i < 0 || i > DirtyDataList->Count() - 1)
        return;
    try {
        ShowFullImage((*DirtyDataList)[i]->resId, true, ScreenSize());
    } catch (...) {
    }
}

void TMainForm::ShowPreviousImage()
{
    const int i = CurrentPictureIndex - 1;
    if (!DirtyDataList || i < 0 || i > DirtyDataList->Count() - 1)
        return;
    try {
        ShowFullImage((*DirtyDataList)[i]->resId, true, ScreenSize());
    } catch (...) {
    }
}

void TMainForm::ShowFullSizeImage(const QString& url, TCancelGeneration generation)
{
    ShowLoadeSoft(true);
    ShowFullImage(url, false, QStringLiteral("full"), generation);
    ShowLoadeSoft(false);
}

void TMainForm::SpeedButton3Click()
{
    const TCancelGeneration generation = ForegroundGeneration();
    LoaderLabel->setText(QStringLiteral("Image loading ... "));
    ShowLoadeSoft(true);
    LoaderLabel->repaint();
    ProcessPendingEvents();
    try {
        ShowFullSizeImage(AppState().currentImageUrl, generation);
    } catch (...) {
    }
    ShowLoadeSoft(false);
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
