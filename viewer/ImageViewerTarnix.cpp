/*
 * Shows one QImage in a scroll area, scaled, centred when it is smaller than the viewport and
 * turned by quarter turns. Every change of scale, bitmap, rotation or size goes through
 * RealignContent. It gets the bounds from DoCalcContentBounds and the owner's OnCalcContentBounds,
 * sets the scroll ranges, and forces the scroll bars to lay out so the viewport size is current on
 * return. ImageToViewport combines scroll position, placement, scale and rotation into one
 * transform, which painting, point mapping and zoom anchoring all use. BeginUpdate and EndUpdate
 * nest through a counter that holds back repaints and OnViewChanged until the outermost EndUpdate.
 */
#include "viewer/ImageViewerTarnix.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScopeGuard>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

namespace {

// Brush of the background rectangle until the owner sets one: light grey.
const QColor DefaultBackgroundColor(0xE0, 0xE0, 0xE0);

// Settled after this many layout passes at most; a pass that shows or hides a
// scroll bar changes the viewport and needs one more.
constexpr int MaxRealignPasses = 4;

// A bar counts only when it would be visible and has a non-empty range, so a bar left visible with
// minimum equal to maximum does not make BestFit fit twice.
bool ScrollBarShown(const QScrollBar* bar, const QWidget* area)
{
    return bar->isVisibleTo(area) && bar->maximum() > bar->minimum();
}

} // namespace

TImageViewerTarnix::TImageViewerTarnix(QWidget* parent)
    : QAbstractScrollArea(parent), FBackgroundFill(DefaultBackgroundColor)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    viewport()->setCursor(Qt::PointingHandCursor);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
    // Gives the empty viewer valid bounds and scroll ranges, so the geometry getters can be read
    // right after construction.
    RealignContent();
}

TImageViewerTarnix::~TImageViewerTarnix() = default;

// --- scale ---

void TImageViewerTarnix::SetBitmapScale(float value)
{
    // Checked first because every comparison with NaN is false: it would pass both clamps and the
    // tolerance test and be stored.
    if (std::isnan(value))
        return;
    if (value <= MinBitmapScale)
        value = MinBitmapScale;
    if (value >= FMaxScale)
        value = FMaxScale;
    // Compared after clamping: asking for 20 at scale 10 with MaxScale 10 clamps to 10 and returns
    // without realigning.
    if (std::fabs(value - FBitmapScale) <= BitmapScaleTolerance)
        return;
    FBitmapScale = value;
    // BestFit's own calls run with FFitting set, so they keep FFitted; its guard sets FFitted
    // afterwards.
    if (!FFitting)
        FFitted = false; // zoomed: the view's size no longer sets the scale

    BeginUpdate();
    // The guard closes the batch on every exit, so the repaint and OnViewChanged come once, after
    // any centring.
    const auto end = qScopeGuard([this] { EndUpdate(); });
    RealignContent();
    // Centring runs after the realign because it reads the new content bounds and the scroll
    // ranges that clamp the position.
    if (FBitmapScalleToCenter)
        Center();
}

bool TImageViewerTarnix::IsBitmapScaleStored() const
{
    // Uses the same tolerance as SetBitmapScale, so 1.00005 counts as 1 and is not stored.
    return std::fabs(FBitmapScale - 1.0f) > BitmapScaleTolerance;
}

void TImageViewerTarnix::SetMaxScale(float value)
{
    if (std::isnan(value))
        return;
    // Raising the limit never touches the current scale; lowering it below the scale clamps the
    // scale through SetBitmapScale.
    FMaxScale = qMax(value, MinBitmapScale);
    if (FBitmapScale > FMaxScale)
        SetBitmapScale(FMaxScale);
}

float TImageViewerTarnix::WheelStepScale(float scale, double notches)
{
    const double s = scale;
    // The step grows with the scale, and the 0.04 term keeps it noticeable at small scales. One
    // notch in from 1 gives 1 + 0.04 + 0.1 = 1.14, and one notch out from 2 gives 2 − 0.04 − 0.2 =
    // 1.76. Results below the minimum are clamped later by SetBitmapScale.
    return float(s + 0.04 * notches + s * notches / 10);
}

void TImageViewerTarnix::ZoomAt(const QPointF& viewportPoint, float newScale)
{
    if (std::isnan(newScale))
        return;
    // Without an image there is no point to keep in place, so only the scale changes.
    if (FBitmap.isNull() || FImageBounds.isEmpty()) {
        SetBitmapScale(newScale);
        return;
    }
    // The anchor is held in bitmap pixels, which do not move with the scale. Example: the anchor
    // sat at viewport (100, 100) and maps to (130, 120) after the zoom, so the position moves by
    // (30, 20), as far as the scroll ranges allow.
    const QPointF anchor = ViewportToBitmap(viewportPoint);
    BeginUpdate();
    const auto end = qScopeGuard([this] { EndUpdate(); });
    // Centring would undo the move below.
    const bool toCenter = FBitmapScalleToCenter;
    FBitmapScalleToCenter = false;
    SetBitmapScale(newScale);
    FBitmapScalleToCenter = toCenter;
    SetViewportPosition(ViewportPosition() + (BitmapToViewport(anchor) - viewportPoint));
}

float TImageViewerTarnix::ActualSizeScale() const
{
    // Only widths are compared: a full width of 4000 over a bitmap width of 1000 gives 4.
    if (FFullImageSize.width() <= 0 || FFullImageSize.height() <= 0 || FBitmap.width() <= 0)
        return 1.0f;
    return float(FFullImageSize.width() / double(FBitmap.width()));
}

void TImageViewerTarnix::ShowActualSize()
{
    const float scale = ActualSizeScale();
    // The limit is raised first; otherwise SetBitmapScale would clamp the actual-size scale down.
    if (scale > FMaxScale)
        SetMaxScale(scale);
    const QSize view = ViewportSize();
    ZoomAt(QPointF(view.width() / 2.0, view.height() / 2.0), scale);
}

// --- rotation ---

QSize TImageViewerTarnix::RotatedBitmapSize() const
{
    // Odd quarter turns (90 and 270 degrees) swap width and height.
    return FRotation % 2 ? FBitmap.size().transposed() : FBitmap.size();
}

void TImageViewerTarnix::SetRotation(int quarterTurns)
{
    // The double modulo brings negative counts into 0..3: −1 gives 3 and 5 gives 1.
    const int rotation = ((quarterTurns % 4) + 4) % 4;
    if (rotation == FRotation)
        return;
    const QSize view = ViewportSize();
    const QPointF middle(view.width() / 2.0, view.height() / 2.0);
    const bool hasImage = !FBitmap.isNull() && !FImageBounds.isEmpty();
    // Taken before FRotation changes, through the old transform; BitmapToViewport under the new
    // rotation then shows how far that point moved.
    const QPointF anchor = hasImage ? ViewportToBitmap(middle) : QPointF();
    BeginUpdate();
    const auto end = qScopeGuard([this] { EndUpdate(); });
    FRotation = rotation;
    RealignContent();
    if (hasImage)
        SetViewportPosition(ViewportPosition() + (BitmapToViewport(anchor) - middle));
    // Inside the batch this only marks the event pending, and EndUpdate raises it once.
    ViewChanged();
}

void TImageViewerTarnix::BestFit()
{
    // Fitting removes the scroll bars, which enlarges the viewport: with a bar
    // showing now, the first fit is made for a viewport that is too small.
    const bool hadScrollBar = ScrollBarShown(horizontalScrollBar(), this)
        || ScrollBarShown(verticalScrollBar(), this);
    const auto fit = [this] {
        const QSize view = ViewportSize();
        qreal ratio = 1;
        if (view.width() > 0 && view.height() > 0)
        {
            const QSize image = RotatedBitmapSize();
            // The worse axis decides. A 2000 × 1000 image in an 800 × 600 view gives max(2.5,
            // 1.67) = 2.5 and scale 0.4. A smaller image gives a ratio below 1 and scale 1, and an
            // empty viewport also gives 1.
            ratio = qMax(image.width() / qreal(view.width()), image.height() / qreal(view.height()));
        }
        SetBitmapScale(ratio >= 1 ? float(1 / ratio) : 1.0f);
    };
    // While set, SetBitmapScale keeps FFitted and resizeEvent does not re-enter BestFit when the
    // fit's own realign resizes the viewport.
    FFitting = true;
    // FFitted is set even when SetBitmapScale returned early because the scale was already right.
    const auto fitted = qScopeGuard([this] {
        FFitting = false;
        FFitted = true;
    });
    fit();
    // The second pass measures the viewport after the first pass hid the bars.
    if (hadScrollBar)
        fit();
}

// --- bitmap ---

void TImageViewerTarnix::SetBitmap(const QImage& bitmap)
{
    FBitmap = bitmap;
    BitmapChanged();
}

void TImageViewerTarnix::ClearBitmap(const QColor& color)
{
    if (FBitmap.isNull())
        return;
    // A fixed premultiplied ARGB format keeps a translucent colour's alpha, whatever the old
    // format was.
    QImage cleared(FBitmap.size(), QImage::Format_ARGB32_Premultiplied);
    cleared.fill(color);
    SetBitmap(cleared);
}

void TImageViewerTarnix::BitmapChanged()
{
    // The halved copies were made from the old bitmap, so LevelForScale must rebuild them from the
    // new one.
    FLevels.clear();
    RealignContent();
}

QVariant TImageViewerTarnix::GetData() const
{
    return QVariant::fromValue(FBitmap);
}

void TImageViewerTarnix::SetData(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        SetBitmap(QImage());
        return;
    }
    // The image types are matched by exact meta type before a text conversion is tried.
    switch (value.metaType().id()) {
    case QMetaType::QImage:
        SetBitmap(value.value<QImage>());
        return;
    case QMetaType::QPixmap:
        SetBitmap(value.value<QPixmap>().toImage());
        return;
    case QMetaType::QBitmap:
        SetBitmap(value.value<QBitmap>().toImage());
        return;
    default:
        break;
    }
    if (!value.canConvert<QString>())
        throw EImageViewerError(QStringLiteral("A value of type %1 cannot be shown as an image.")
                                 .arg(QString::fromLatin1(value.typeName())));
    const QString fileName = value.toString();
    if (fileName.isEmpty()) {
        SetBitmap(QImage());
        return;
    }
    QImage loaded;
    // The throw comes before SetBitmap, so the old bitmap stays shown.
    if (!loaded.load(fileName))
        throw EImageViewerError(QStringLiteral("Unable to load the image file \"%1\".").arg(fileName));
    SetBitmap(loaded);
}

// --- behaviour and appearance ---

void TImageViewerTarnix::SetShowBackground(bool value)
{
    if (FShowBackground == value)
        return;
    FShowBackground = value;
    viewport()->update();
}

void TImageViewerTarnix::SetBackgroundFill(const QBrush& brush)
{
    FBackgroundFill = brush;
    // A new brush needs a repaint only when the background is drawn.
    if (FShowBackground)
        viewport()->update();
}

void TImageViewerTarnix::SetShowScrollBars(bool value)
{
    FShowScrollBars = value;
    const Qt::ScrollBarPolicy policy = value ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
    // Showing or hiding the bars changes the viewport size that the bounds depend on.
    RealignContent();
}

// --- geometry ---

QRectF TImageViewerTarnix::DoCalcContentBounds()
{
    const qreal scale = FBitmapScale;
    const QSize rotated = RotatedBitmapSize();
    // Example: a 400 × 300 bitmap at scale 0.5 is 200 × 150. In a 501 × 400 view, left =
    // nearbyint(150.5) = 150 and top = 125.
    QRectF image(0, 0, rotated.width() * scale, rotated.height() * scale);
    const QSize view = ViewportSize();
    // Round half to even (the default floating-point rounding mode).
    if (view.width() > image.width())
        image.moveLeft(std::nearbyint((view.width() - image.width()) / 2));
    if (view.height() > image.height())
        image.moveTop(std::nearbyint((view.height() - image.height()) / 2));
    FImageBounds = image;

    // The content always reaches back to the origin; an empty image adds nothing.
    QRectF content;
    // Spanning from min(0, left) to max(0, right) keeps the origin inside, so the centring margin
    // becomes part of the content.
    if (!image.isEmpty())
        content = QRectF(QPointF(qMin<qreal>(0, image.left()), qMin<qreal>(0, image.top())),
                         QPointF(qMax<qreal>(0, image.right()), qMax<qreal>(0, image.bottom())));
    const QRectF clip(QPointF(0, 0), QSizeF(view));
    // With no image the viewport rectangle serves as content too, which leaves nothing to scroll.
    if (content.isEmpty()) {
        FBackgroundBounds = clip;
        return FBackgroundBounds;
    }
    // The background always covers the whole viewport; the returned content does not include it.
    FBackgroundBounds = clip.isEmpty() ? content : content.united(clip);
    return content;
}

void TImageViewerTarnix::RealignContent()
{
    // Laying out the scroll bars resizes the viewport, whose resize event comes
    // back here: note it and run one more pass instead of recursing.
    if (FRealigning) {
        FRealignAgain = true;
        return;
    }
    FRealigning = true;
    const auto done = qScopeGuard([this] { FRealigning = false; });
    // Stops once a pass neither re-entered nor changed the viewport size; the bounds of the last
    // pass are kept.
    for (int pass = 0; pass < MaxRealignPasses; ++pass) {
        FRealignAgain = false;
        const QSize before = ViewportSize();
        QRectF bounds = DoCalcContentBounds();
        // The owner may move or widen the bounds before the scroll ranges are built from them.
        if (OnCalcContentBounds)
            OnCalcContentBounds(*this, bounds);
        FContentBounds = bounds;
        UpdateScrollRanges();
        if (!FRealignAgain && ViewportSize() == before)
            break;
    }
    // Repaint and notify once after the layout settles, not once per pass.
    viewport()->update();
    ViewChanged();
}

void TImageViewerTarnix::ViewChanged()
{
    if (FUpdateCount > 0) {
        FViewChangedPending = true;
        return;
    }
    FViewChangedPending = false;
    if (OnViewChanged)
        OnViewChanged(*this);
}

void TImageViewerTarnix::UpdateScrollRanges()
{
    const QSize view = ViewportSize();
    // Whole pixels: a fraction of a pixel past the viewport is no reason to scroll.
    const int left = qRound(FContentBounds.left());
    const int top = qRound(FContentBounds.top());
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    // Content 0..1200 wide in an 800-wide view gives range 0..400. At 600 wide the range is 0..0,
    // so there is nothing to scroll.
    h->setRange(left, qMax(left, qRound(FContentBounds.right()) - view.width()));
    v->setRange(top, qMax(top, qRound(FContentBounds.bottom()) - view.height()));
    // At least 1, because the viewport can be 0 wide or high.
    h->setPageStep(qMax(1, view.width()));
    v->setPageStep(qMax(1, view.height()));
    // The scroll area shows or hides its bars on a queued call after a range
    // change; lay them out now so the viewport size is current on return.
    QEvent request(QEvent::LayoutRequest);
    // sendEvent delivers the event synchronously, unlike a posted event.
    QCoreApplication::sendEvent(this, &request);
}

QSize TImageViewerTarnix::ViewportSize() const
{
    return viewport()->size();
}

QPointF TImageViewerTarnix::ViewportPosition() const
{
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void TImageViewerTarnix::SetViewportPosition(const QPointF& position)
{
    // QScrollBar::setValue clamps to the range, so positions outside it stop at the edge.
    horizontalScrollBar()->setValue(qRound(position.x()));
    verticalScrollBar()->setValue(qRound(position.y()));
}

QTransform TImageViewerTarnix::ImageToViewport() const
{
    const QPointF position = ViewportPosition();
    const qreal w = FBitmap.width();
    const qreal h = FBitmap.height();
    QTransform t;
    // Points pass through the steps last to first: rotate, move back, scale, then offset by
    // placement and scroll.
    t.translate(FImageBounds.left() - position.x(), FImageBounds.top() - position.y());
    t.scale(FBitmapScale, FBitmapScale);
    // Turned about the origin, then moved back so the turned bitmap starts at (0, 0).
    switch (FRotation) {
    // At a quarter turn, rotation maps (x, y) to (−y, x), and adding h maps the bitmap's corner
    // (0, h) to (0, 0) and (w, 0) to (h, w).
    case 1: t.translate(h, 0); break;
    case 2: t.translate(w, h); break;
    case 3: t.translate(0, w); break;
    default: break;
    }
    t.rotate(90.0 * FRotation);
    return t;
}

QPointF TImageViewerTarnix::ViewportToBitmap(const QPointF& viewportPoint) const
{
    return ImageToViewport().inverted().map(viewportPoint);
}

QRectF TImageViewerTarnix::VisibleBitmapRect() const
{
    if (FBitmap.isNull())
        return QRectF();
    const QRectF view(QPointF(0, 0), QSizeF(ViewportSize()));
    // The viewport rectangle is mapped back to bitmap pixels; with quarter turns the bounding
    // rectangle is exact.
    return ImageToViewport().inverted().mapRect(view).intersected(QRectF(QPointF(0, 0), QSizeF(FBitmap.size())));
}

void TImageViewerTarnix::Center()
{
    const QSize view = ViewportSize();
    // Content 0..1200 in an 800 view gives position 200. Smaller content gives a negative
    // position, which the scroll range clamps.
    SetViewportPosition(QPointF(FContentBounds.left() + (FContentBounds.width() - view.width()) / 2,
                                FContentBounds.top() + (FContentBounds.height() - view.height()) / 2));
}

void TImageViewerTarnix::ScrollBy(qreal dx, qreal dy)
{
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    // Subtracting makes the content follow the pointer: dragging right by 10 lowers the scroll
    // value by 10.
    v->setValue(v->value() - qRound(dy));
    h->setValue(h->value() - qRound(dx));
}

void TImageViewerTarnix::BeginUpdate()
{
    // Only the outermost call turns updates off.
    if (FUpdateCount++ == 0)
        viewport()->setUpdatesEnabled(false);
}

void TImageViewerTarnix::EndUpdate()
{
    // An unmatched EndUpdate is ignored, so the count never goes negative.
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount == 0) {
        viewport()->setUpdatesEnabled(true);
        viewport()->update();
        if (FViewChangedPending)
            ViewChanged();
    }
}

// --- events ---

void TImageViewerTarnix::MouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, bool& Handled)
{
    const float before = FBitmapScale;
    // Outside wheelEvent no pointer position is known, so the viewport's middle is used.
    const QPointF at = FHasWheelPosition ? FWheelPosition : ViewportMiddle();
    // A purely sideways wheel (no vertical delta) is left to scroll the view.
    if (FMouseScaling && !FDisableMouseWheel && !Handled && WheelDelta != 0) {
        // A delta of 60 (half a notch) from scale 1 gives 1 + 0.02 + 0.05 = 1.07.
        const float scale = WheelStepScale(before, WheelDelta / double(WheelNotch));
        if (FZoomAtPointer)
            ZoomAt(at, scale);
        else
            SetBitmapScale(scale);
        Handled = true;
    }
    TViewerMouseWheelArgs args;
    args.Shift = Shift;
    args.WheelDelta = WheelDelta;
    args.ScaleBefore = before;
    // Read after the zoom; it equals ScaleBefore when nothing zoomed or the clamp left the scale
    // unchanged.
    args.ScaleAfter = FBitmapScale;
    args.Position = at;
    args.Handled = Handled;
    if (OnMouseWheel)
        OnMouseWheel(*this, args);
    // The owner may clear Handled after a zoom to let the view scroll as well.
    Handled = args.Handled;
}

void TImageViewerTarnix::wheelEvent(QWheelEvent* event)
{
    bool handled = false;
    FWheelPosition = event->position();
    FHasWheelPosition = true;
    // Reset on exit, so later direct MouseWheel calls fall back to the middle.
    const auto back = qScopeGuard([this] { FHasWheelPosition = false; });
    MouseWheel(event->modifiers(), event->angleDelta().y(), handled);
    // With DisableMouseWheel set, the event is accepted without scrolling and is not passed on.
    if (!handled && !FDisableMouseWheel)
        QAbstractScrollArea::wheelEvent(event);
    else
        event->accept();
}

void TImageViewerTarnix::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown) {
        OnMouseDown(*this, *event);
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void TImageViewerTarnix::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove) {
        OnMouseMove(*this, *event);
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void TImageViewerTarnix::resizeEvent(QResizeEvent*)
{
    // Realigning first settles the bars for the new size before BestFit checks them.
    RealignContent();
    // A fitted picture is fitted again to the new size.
    if (FFitted && !FFitting)
        BestFit();
}

void TImageViewerTarnix::scrollContentsBy(int dx, int dy)
{
    // QWidget::scroll moves the pixels already drawn and repaints only the exposed strip, which
    // paintEvent limits itself to.
    viewport()->scroll(dx, dy);
    ViewChanged();
}

void TImageViewerTarnix::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown) {
        // Key events arrive accepted, so ignoring first means only a handler that accepts stops
        // the default handling.
        event->ignore();
        OnKeyDown(*this, *event);
        if (event->isAccepted())
            return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

QPointF TImageViewerTarnix::ViewportMiddle() const
{
    const QSize view = ViewportSize();
    return QPointF(view.width() / 2.0, view.height() / 2.0);
}

const QImage& TImageViewerTarnix::LevelForScale(qreal scale)
{
    int chosen = -1; // the bitmap itself
    qreal levelScale = 0.5;
    // Level i has scale 1/2^(i+1) and is taken while the scale is no higher. Example: at scale
    // 0.3, 0.3 ≤ 0.5 picks level 0, but 0.3 > 0.25 stops the loop. At 0.6 the bitmap itself is
    // used.
    for (int i = 0; scale <= levelScale; ++i, levelScale /= 2) {
        if (i == int(FLevels.size())) {
            const QImage& previous = i == 0 ? FBitmap : FLevels[i - 1];
            // Halving stops below 2 pixels, and the last copy made is used.
            if (previous.width() < 2 || previous.height() < 2)
                break;
            QImage half = previous.scaled(previous.width() / 2, previous.height() / 2, Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation);
            FLevels.push_back(std::move(half));
        }
        chosen = i;
    }
    return chosen < 0 ? FBitmap : FLevels[chosen];
}

void TImageViewerTarnix::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPointF position = ViewportPosition();
    if (FShowBackground) {
        painter.save();
        painter.translate(-position); // a gradient fill stays put on the content
        painter.fillRect(FBackgroundBounds, FBackgroundFill);
        painter.restore();
    }
    if (FBitmap.isNull() || FImageBounds.isEmpty())
        return;

    // Only the part of the bitmap under the exposed area is drawn.
    const QTransform toViewport = ImageToViewport();
    const QRectF bitmapRect(QPointF(0, 0), QSizeF(FBitmap.size()));
    // Only the exposed rectangle, mapped back to bitmap pixels, is drawn.
    const QRectF source = toViewport.inverted().mapRect(QRectF(event->rect())).intersected(bitmapRect);
    if (!source.isEmpty()) {
        const QImage& level = LevelForScale(FBitmapScale);
        // Per-axis factors, because the copies' sizes are truncated: a 1001-wide bitmap halves to
        // 500, giving fx = 0.4995.
        const qreal fx = level.width() / qreal(FBitmap.width());
        const qreal fy = level.height() / qreal(FBitmap.height());
        painter.save();
        // The painter works in bitmap coordinates, so the target rectangle is the source rectangle
        // itself.
        painter.setTransform(toViewport);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(source, level,
                          QRectF(source.left() * fx, source.top() * fy, source.width() * fx, source.height() * fy));
        painter.restore();
    }
    // Not reached when there is no image, because of the earlier return.
    if (OnPaintOverlay)
        OnPaintOverlay(*this, painter, toViewport);
}
