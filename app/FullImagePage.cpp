#include "app/FullImagePage.h"

#include "app/Environment.h"
#include "app/Icons.h"
#include "app/UiHelpers.h"
#include "document/Document.h"
#include "document/TileLoader.h"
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
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The image service behind a picture's full request: the address without its
// last four segments (region, size, rotation, quality.format); empty when
// that leaves no web address.
QString ServiceIdOf(const QString& resId)
{
    QString address = resId.trimmed();
    const qsizetype query = address.indexOf(QLatin1Char('?'));
    if (query >= 0)
        address.truncate(query);
    qsizetype cut = address.size();
    for (int i = 0; i < 4; ++i) {
        if (cut <= 0)
            return {};
        cut = address.lastIndexOf(QLatin1Char('/'), cut - 1);
        if (cut <= 0)
            return {};
    }
    const QString id = address.left(cut);
    const QUrl url(id);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    return id;
}

} // namespace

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
    LabelCurentImage = new TElidedLabel(this); // long labels shortened in the middle, whole in the tooltip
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
    // Wheel zoom keeps the image point under the pointer in place: the viewer
    // zooms about the pointer itself, nothing is left to move here.
    FullImageNew->SetZoomAtPointer(true);
    // Keys once the viewer has focus (a click gives it).
    FullImageNew->setFocusPolicy(Qt::StrongFocus);
    FullImageNew->OnKeyDown = [this](TImageViewerTarnix&, QKeyEvent& e) {
        if (ViewerKey(e.key(), e.modifiers()))
            e.accept();
    };

    connect(Document, &TDocument::currentPictureChanged, this, &TFullImagePage::OnCurrentPictureChanged);
    connect(Document, &TDocument::pictureReady, this, &TFullImagePage::OnPictureReady);
    connect(Document, &TDocument::pictureFailed, this, &TFullImagePage::OnPictureFailed);

    // Deep zoom: the tiles of the visible part, drawn over the picture.
    FTiles = new TTileLoader(this);
    connect(FTiles, &TTileLoader::imageReady, this, &TFullImagePage::OnTileInfo);
    connect(FTiles, &TTileLoader::tileReady, this, [this](const TTileRequest& tile) {
        // One repaint for all the tiles that arrive in one turn of the event loop.
        if (!FTileViewUrls.contains(tile.url) || FTileRepaintQueued)
            return;
        FTileRepaintQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FTileRepaintQueued = false;
                FullImageNew->viewport()->update();
            },
            Qt::QueuedConnection);
    });
    FullImageNew->OnViewChanged = [this](TImageViewerTarnix&) { UpdateTiles(); };
    FullImageNew->OnPaintOverlay = [this](TImageViewerTarnix&, QPainter& painter, const QTransform& imageToViewport) {
        PaintTiles(painter, imageToViewport);
    };
}

TFullImagePage::~TFullImagePage()
{
    // The viewer outlives this page's members while the children go.
    FullImageNew->OnViewChanged = nullptr;
    FullImageNew->OnPaintOverlay = nullptr;
}

QString TFullImagePage::ScreenSize() { return QLatin1Char(',') + QString::number(Environment().ScreenHeightPx()); }

void TFullImagePage::ShowFullImage(int index, const QString& size, TCancelGeneration generation)
{
    if (!Document->HasPicture(index))
        return;
    Document->SetCurrentPictureIndex(index);
    if (!Document->Picture(index).Missing.isEmpty()) {
        ShowPageWithoutPicture(index);
        return;
    }
    ShowPicture(index, Document->Picture(index).ResId, size, generation);
}

// A page without a picture is shown as missing, with why; nothing is asked for.
void TFullImagePage::ShowPageWithoutPicture(int index)
{
    Document->CancelPicture();
    ResetTiles();
    FullImageNew->SetRotation(0);
    FullImageNew->SetBitmapScale(1.0f);
    FullImageNew->SetBitmap(QImage());
    FCurrentImageUrl.clear();
    FPictureSized.clear();
    const TPictureRow& row = Document->Picture(index);
    const QString caption = QStringLiteral("%1 (%2)").arg(row.pLabel, row.Missing).trimmed();
    LabelCurentImage->setText(caption);
    LabelCurentImage->setToolTip(caption);
    LabelNumberFrom->setText(QStringLiteral("%1/%2").arg(index + 1).arg(Document->CanvasCount()));
    emit statusMessage(row.Missing);
    PictureShown();
}

void TFullImagePage::ShowPicture(int index, const QString& url, const QString& size, TCancelGeneration generation)
{
    const QString label = Document->HasPicture(index) ? Document->Picture(index).pLabel : QString();
    LabelCurentImage->setText(label);
    LabelCurentImage->setToolTip(label);
    LabelNumberFrom->setText(QStringLiteral("%1/%2").arg(index + 1).arg(Document->CanvasCount()));
    // A page without a picture asks for nothing and says why.
    if (Document->HasPicture(index) && !Document->Picture(index).Missing.isEmpty()) {
        ShowPageWithoutPicture(index);
        return;
    }
    // A plain image has no sizes to ask for: it is fetched as it is.
    const bool plain = Document->HasPicture(index) && Document->Picture(index).DumbImg;
    const QString sized = plain ? url : RewriteImageUrl(url, QString(), size, QString(), QString(), QString());
    // Nothing to download when the picture is already shown (this page again,
    // or another page with the same image) - unless a download of another
    // picture is under way: it is replaced, so it cannot land under this label.
    if (sized == FCurrentImageUrl && !Document->PictureLoading()) {
        FPictureSized = sized;
        StartTiles(sized);
        FullImageNew->viewport()->update();
        emit pictureShown();
        return;
    }
    emit statusMessage(QStringLiteral("Loading ..."));
    emit imageResourceChanged(url);
    FPictureSized = sized;
    Document->RequestPicture(url, sized, generation);
}

void TFullImagePage::OnCurrentPictureChanged(int previous, int current)
{
    FullImageNew->SetTag(current);
    // The full size told belongs to the picture that was current.
    if (previous != current)
        FFullImageSize = QSize();
}

void TFullImagePage::SetFullImageSize(const QSize& size)
{
    FFullImageSize = size.isEmpty() ? QSize() : size;
    ApplyFullImageSize();
}

void TFullImagePage::ApplyFullImageSize()
{
    FullImageNew->SetFullImageSize(FFullImageSize);
    const int bitmapWidth = FullImageNew->Bitmap().width();
    float maxScale = TImageViewerTarnix::MaxBitmapScale;
    // Zooming goes on to 4 screen pixels per full-image pixel at least.
    if (FFullImageSize.width() > 0 && bitmapWidth > 0)
        maxScale = qMax(maxScale, float(4.0 * FFullImageSize.width() / bitmapWidth));
    FullImageNew->SetMaxScale(maxScale);
}

bool TFullImagePage::ViewerKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Shortcuts with Ctrl, Alt or Meta belong to the window.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    TImageViewerTarnix* viewer = FullImageNew;
    const QSize view = viewer->ViewportSize();
    const QPointF middle(view.width() / 2.0, view.height() / 2.0);
    // The view pans when the picture overflows it that way.
    const auto pan = [viewer](Qt::Orientation direction, int sign) {
        const QScrollBar* bar = direction == Qt::Horizontal ? viewer->horizontalScrollBar() : viewer->verticalScrollBar();
        if (bar->maximum() <= bar->minimum())
            return false;
        const QSize size = viewer->ViewportSize();
        const QPointF step = direction == Qt::Horizontal ? QPointF(sign * 0.1 * size.width(), 0)
                                                         : QPointF(0, sign * 0.1 * size.height());
        viewer->SetViewportPosition(viewer->ViewportPosition() + step);
        return true;
    };
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        viewer->ZoomAt(middle, TImageViewerTarnix::WheelStepScale(viewer->BitmapScale(), 1));
        return true;
    case Qt::Key_Minus:
        viewer->ZoomAt(middle, TImageViewerTarnix::WheelStepScale(viewer->BitmapScale(), -1));
        return true;
    case Qt::Key_0:
        FitFullImage();
        return true;
    case Qt::Key_1:
        viewer->ShowActualSize();
        return true;
    case Qt::Key_Left:
        if (!pan(Qt::Horizontal, -1))
            ShowPreviousImage();
        return true;
    case Qt::Key_Right:
        if (!pan(Qt::Horizontal, 1))
            ShowNextImage();
        return true;
    case Qt::Key_Up:
        pan(Qt::Vertical, -1);
        return true;
    case Qt::Key_Down:
        pan(Qt::Vertical, 1);
        return true;
    case Qt::Key_PageUp:
        ShowPreviousImage();
        return true;
    case Qt::Key_PageDown:
        ShowNextImage();
        return true;
    case Qt::Key_Home:
        ShowFullImage(0, ScreenSize());
        return true;
    case Qt::Key_End:
        ShowFullImage(Document->PictureCount() - 1, ScreenSize());
        return true;
    case Qt::Key_R:
        if (modifiers & Qt::ShiftModifier)
            viewer->RotateCounterClockwise();
        else
            viewer->RotateClockwise();
        return true;
    default:
        return false;
    }
}

void TFullImagePage::OnPictureReady(const QImage& image, const QString& url)
{
    // No tiles over the new bitmap until StartTiles has looked at its service.
    StopTiles();
    FullImageNew->SetRotation(0);
    FullImageNew->SetBitmapScale(1.0f);
    FullImageNew->SetBitmap(image);
    ApplyFullImageSize();
    FCurrentImageUrl = url;
    FPictureProblem.clear();
    // Shown, from the address asked for or from the picture's own one: no "Loading ..." stays.
    emit statusMessage(FShownStatus ? FShownStatus() : QString());
    StartTiles(url);
    PictureShown();
}

void TFullImagePage::ShowMissingPicture(const QString& reason)
{
    ResetTiles();
    // No picture of another page may stay under this page's caption.
    FullImageNew->SetRotation(0);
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
    if (!cancelled) {
        // The status line tells why, in place of "Loading ...".
        FPictureProblem = QStringLiteral("Picture not loaded: ") + reason;
        emit statusMessage(FPictureProblem);
    }
    if (notAnImage) {
        ShowMissingPicture(reason);
        Prompt().ShowMessage(WithReason(QStringLiteral("An Error occured: unable to open image."), reason));
    } else if (cancelled) {
        // The picture shown stays; no other address is tried.
        emit pictureCancelled();
    } else {
        ShowMissingPicture(reason);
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
    ResetTiles();
    FPictureProblem.clear();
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
    if (const QString& missing = Document->Picture(index).Missing; !missing.isEmpty()) {
        const QString shown = QStringLiteral("%1 (%2)").arg(label, missing).trimmed();
        LabelCurentImage->setText(shown);
        LabelCurentImage->setToolTip(shown);
        return;
    }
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

// --- deep zoom ---

void TFullImagePage::StartTiles(const QString& shownUrl)
{
    const int index = Document->CurrentPictureIndex();
    QString service;
    if (Document->HasPicture(index)) {
        const TPictureRow& row = Document->Picture(index);
        if (!row.DumbImg && row.ImageApiVersion >= 1 && row.ImageApiVersion <= 3)
            service = ServiceIdOf(row.ResId);
    }
    // Tiles only for a picture that comes from the service itself.
    if (service.isEmpty() || !shownUrl.startsWith(service + QLatin1Char('/'))) {
        ResetTiles();
        return;
    }
    FTileService = service;
    if (FTiles->ServiceId() == service && FTiles->HasImage())
        OnTileInfo(FTiles->Image()); // the same image again: its tiles are still there
    else
        FTiles->FetchImage(service); // another image: the loader starts afresh
}

void TFullImagePage::OnTileInfo(const TImageInfo& info)
{
    if (FTileService.isEmpty() || FTiles->ServiceId() != FTileService)
        return;
    SetFullImageSize(QSize(info.width, info.height));
    UpdateTiles();
}

void TFullImagePage::UpdateTiles()
{
    QVector<TTileRequest> tiles;
    const TImageInfo& info = FTiles->Image();
    const int bitmapWidth = FullImageNew->Bitmap().width();
    if (!FTileService.isEmpty() && FTiles->ServiceId() == FTileService && FTiles->HasImage() && bitmapWidth > 0
        && bitmapWidth < info.width) {
        const double ratio = double(bitmapWidth) / info.width; // bitmap pixels per full-image pixel
        const double displayScale = FullImageNew->BitmapScale() * ratio;
        // Only a picture enlarged past its own resolution gains from tiles.
        if (displayScale > ratio * (1 + 1e-3)) {
            const QRectF visible = FullImageNew->VisibleBitmapRect();
            const QRectF inFull(visible.x() / ratio, visible.y() / ratio, visible.width() / ratio, visible.height() / ratio);
            tiles = VisibleTiles(info, inFull, displayScale);
        }
    }
    const bool same = tiles.size() == FTileView.size()
        && std::equal(tiles.cbegin(), tiles.cend(), FTileView.cbegin(),
                      [](const TTileRequest& a, const TTileRequest& b) { return a.url == b.url; });
    if (same)
        return;
    FTileView = tiles;
    FTileViewUrls.clear();
    for (const TTileRequest& tile : tiles)
        FTileViewUrls.insert(tile.url);
    FTileFactor = tiles.isEmpty() ? 0 : tiles.first().scaleFactor;
    FTilesComplete = false;
    FTilesDrawnTold = false;
    FTiles->Want(tiles);
    FullImageNew->viewport()->update();
}

void TFullImagePage::PaintTiles(QPainter& painter, const QTransform& imageToViewport)
{
    if (FTileView.isEmpty() || !FTiles->HasImage() || FullImageNew->Bitmap().width() <= 0)
        return;
    const double ratio = double(FullImageNew->Bitmap().width()) / FTiles->Image().width;
    painter.save();
    // Tiles are placed in full-image pixels.
    painter.setWorldTransform(QTransform::fromScale(ratio, ratio) * imageToViewport);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QVector<TTileRequest> coarser; // cached tiles of coarser factors, the coarsest first
    bool coarserKnown = false;
    int drawn = 0;
    for (const TTileRequest& tile : FTileView) {
        if (const QImage* image = FTiles->Tile(tile.url)) {
            painter.drawImage(QRectF(tile.region), *image);
            ++drawn;
            continue;
        }
        if (!coarserKnown) {
            coarserKnown = true;
            for (const TTileRequest& cached : FTiles->CachedTiles()) {
                if (cached.scaleFactor > FTileFactor)
                    coarser.append(cached);
            }
            std::stable_sort(coarser.begin(), coarser.end(), [](const TTileRequest& a, const TTileRequest& b) {
                return a.scaleFactor > b.scaleFactor;
            });
        }
        // Finer ones drawn last: the best there is covers the missing tile.
        painter.save();
        painter.setClipRect(QRectF(tile.region), Qt::IntersectClip);
        for (const TTileRequest& stand : coarser) {
            if (!stand.region.intersects(tile.region))
                continue;
            if (const QImage* image = FTiles->Tile(stand.url))
                painter.drawImage(QRectF(stand.region), *image);
        }
        painter.restore();
    }
    painter.restore();
    if (drawn == FTileView.size()) {
        FTilesComplete = true;
        if (!FTilesDrawnTold) {
            FTilesDrawnTold = true;
            // Not from within the paint: a slot may change the view.
            QMetaObject::invokeMethod(this, [this] { emit tilesDrawn(); }, Qt::QueuedConnection);
        }
    }
}

void TFullImagePage::StopTiles()
{
    FTileService.clear();
    UpdateTiles(); // wants none
}

void TFullImagePage::ResetTiles()
{
    FTileService.clear();
    FTiles->Clear();
    FTileView.clear();
    FTileViewUrls.clear();
    FTileFactor = 0;
    FTilesComplete = false;
    FTilesDrawnTold = false;
}
