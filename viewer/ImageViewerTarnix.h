#pragma once
// TImageViewerTarnix: one bitmap in a scrollable viewport at an adjustable scale.
//
// The scale is clamped to [MinBitmapScale, MaxScale()] and ignores changes
// smaller than BitmapScaleTolerance. The mouse wheel zooms in proportional steps
// (s + 0.04 k + s k / 10 for k notches; about the pointer with ZoomAtPointer)
// and then raises OnMouseWheel, so the owner sees the new scale and can move
// the view; the view scrolls with the
// wheel only when nothing handled it. An image smaller than the viewport is
// centred in it. BestFit shrinks an oversize image until it fits whole.
//
// Coordinates: the content area starts at (0, 0) and holds the image scaled by
// BitmapScale; ViewportPosition is the content point shown at the viewport's
// top-left corner (the scroll bar values). Content bounds, image bounds and the
// viewport are recomputed synchronously by RealignContent, which runs after
// every change of scale, bitmap or size, so they can be read at once.
//
// Rotation turns the view by quarter turns as it is drawn (the bitmap stays as
// it is): image and content bounds and the scroll ranges are those of the
// turned image, and ImageToViewport maps bitmap pixels through the turn.
// OnViewChanged follows every change of what is visible (batched to one call
// inside BeginUpdate/EndUpdate).
//
// Painting draws only the visible part of the image. Below scale 1 it samples
// from a chain of halved copies of the bitmap (built on first need), so a large
// image shrunk far stays smooth without rescaling the whole bitmap per step.
#include <QAbstractScrollArea>
#include <QBrush>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>
#include <QVariant>
#include <functional>
#include <stdexcept>
#include <vector>

class QKeyEvent;
class QMouseEvent;
class QPainter;

// What the viewer raises when it is given a value it cannot show (SetData):
// a message for the user. what() holds the same text in UTF-8, so a caller
// that shows any exception's text shows this one as it is.
class EImageViewerError : public std::runtime_error {
public:
    explicit EImageViewerError(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};

// What OnMouseWheel receives. Handled is in-out: leaving it true keeps the view
// from scrolling. It is already true when the wheel zoomed.
struct TViewerMouseWheelArgs {
    Qt::KeyboardModifiers Shift;
    int WheelDelta = 0;       // vertical angle delta: 120 per notch, positive away from the user
    float ScaleBefore = 1.0f; // BitmapScale just before this wheel event
    float ScaleAfter = 1.0f;  // BitmapScale now
    QPointF Position;         // the pointer, in viewport coordinates (the viewport's middle when unknown)
    bool Handled = false;
};

class TImageViewerTarnix : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(float BitmapScale READ BitmapScale WRITE SetBitmapScale)
    Q_PROPERTY(bool MouseScaling READ MouseScaling WRITE SetMouseScaling)
    Q_PROPERTY(bool ShowBackground READ ShowBackground WRITE SetShowBackground)
    Q_PROPERTY(bool BitmapScalleToCenter READ BitmapScalleToCenter WRITE SetBitmapScalleToCenter)
    Q_PROPERTY(QBrush BackgroundFill READ BackgroundFill WRITE SetBackgroundFill)
    Q_PROPERTY(QImage Bitmap READ Bitmap WRITE SetBitmap)
    Q_PROPERTY(bool DisableMouseWheel READ DisableMouseWheel WRITE SetDisableMouseWheel)
    Q_PROPERTY(bool ShowScrollBars READ ShowScrollBars WRITE SetShowScrollBars)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    static constexpr float MinBitmapScale = 0.01f;
    static constexpr float MaxBitmapScale = 10.0f;
    static constexpr float BitmapScaleTolerance = 0.0001f;
    static constexpr int WheelNotch = 120;

    using TMouseWheelEvent = std::function<void(TImageViewerTarnix& Sender, TViewerMouseWheelArgs& Args)>;
    using TMouseEvent = std::function<void(TImageViewerTarnix& Sender, QMouseEvent& Event)>;
    using TCalcContentBoundsEvent = std::function<void(TImageViewerTarnix& Sender, QRectF& ContentBounds)>;

    explicit TImageViewerTarnix(QWidget* parent = nullptr);
    ~TImageViewerTarnix() override;

    // --- scale ---
    float BitmapScale() const { return FBitmapScale; }
    // Clamps to [0.01, MaxScale()]; a change within 0.0001 of the current scale and a
    // NaN are ignored. Realigns the content, and centres the view when
    // BitmapScalleToCenter is set.
    void SetBitmapScale(float value);
    // Whether a saved form records the scale: only when it is not 1.
    bool IsBitmapScaleStored() const;
    // Scales the bitmap down until it fits the viewport whole (never above 1).
    // The view stays fitted: it is fitted again whenever its size changes,
    // until the scale is set otherwise (a zoom).
    void BestFit();
    bool Fitted() const { return FFitted; }
    // The largest scale (default MaxBitmapScale); the owner may raise it, e.g. when finer detail can be fetched.
    void SetMaxScale(float value);
    float MaxScale() const { return FMaxScale; }
    // Changes the scale so that the image point under viewportPoint (viewport
    // coordinates) stays there, as far as the scroll ranges allow.
    void ZoomAt(const QPointF& viewportPoint, float newScale);
    // The scale one wheel notch away from scale: notches > 0 zoom in.
    static float WheelStepScale(float scale, double notches);

    // --- full image ---
    // The size of the image the bitmap was made from (the bitmap may be a
    // smaller copy); 0 x 0 = unknown, the bitmap is the full image.
    void SetFullImageSize(const QSize& size) { FFullImageSize = size; }
    QSize FullImageSize() const { return FFullImageSize; }
    // The bitmap scale that shows one full-image pixel per screen pixel
    // (1 while the full size is unknown).
    float ActualSizeScale() const;
    // Sets that scale about the viewport's middle, raising MaxScale when needed.
    void ShowActualSize();

    // --- rotation ---
    // Quarter turns clockwise, 0..3; drawn by the painter, the bitmap is not touched.
    int Rotation() const { return FRotation; }
    // Any whole number of quarter turns (taken modulo 4); keeps the image
    // point at the viewport's middle there.
    void SetRotation(int quarterTurns);
    void RotateClockwise() { SetRotation(FRotation + 1); }
    void RotateCounterClockwise() { SetRotation(FRotation + 3); }
    // The bitmap's size as drawn: width and height swap at 90 and 270 degrees.
    QSize RotatedBitmapSize() const;

    // --- bitmap ---
    const QImage& Bitmap() const { return FBitmap; }
    // Takes a copy of the image; keeps the scale and realigns the content.
    void SetBitmap(const QImage& bitmap);
    // Fills the bitmap with one colour, keeping its size (nothing to fill when 0 x 0).
    void ClearBitmap(const QColor& color);

    // Data-binding value: the bitmap as a QImage.
    QVariant GetData() const;
    // Empty value (invalid, null or empty text): the bitmap becomes 0 x 0. A QImage,
    // QPixmap or QBitmap is copied. Anything else is read as text naming an image
    // file to load; a file that cannot be read raises EImageViewerError and leaves
    // the bitmap as it was.
    void SetData(const QVariant& value);

    // --- behaviour and appearance ---
    bool MouseScaling() const { return FMouseScaling; }
    void SetMouseScaling(bool value) { FMouseScaling = value; }
    bool DisableMouseWheel() const { return FDisableMouseWheel; }
    void SetDisableMouseWheel(bool value) { FDisableMouseWheel = value; }
    bool BitmapScalleToCenter() const { return FBitmapScalleToCenter; }
    void SetBitmapScalleToCenter(bool value) { FBitmapScalleToCenter = value; }
    bool ShowBackground() const { return FShowBackground; }
    void SetShowBackground(bool value);
    const QBrush& BackgroundFill() const { return FBackgroundFill; }
    void SetBackgroundFill(const QBrush& brush);
    // The wheel zooms about the point under the pointer (else the view keeps its scroll position).
    bool ZoomAtPointer() const { return FZoomAtPointer; }
    void SetZoomAtPointer(bool value) { FZoomAtPointer = value; }
    bool ShowScrollBars() const { return FShowScrollBars; }
    void SetShowScrollBars(bool value);
    // Free value for the owner (the main window keeps the current picture number here).
    int Tag() const { return FTag; }
    void SetTag(int value) { FTag = value; }

    // --- geometry ---
    // Recomputes image, content and background bounds and the scroll ranges;
    // repeats while showing or hiding the scroll bars changes the viewport.
    void RealignContent();
    QRectF ContentBounds() const { return FContentBounds; }
    // Where the scaled image lies in the content area.
    QRectF ImageBounds() const { return FImageBounds; }
    // The area the background covers: content bounds joined with the viewport.
    QRectF BackgroundBounds() const { return FBackgroundBounds; }
    QSize ViewportSize() const;
    QPointF ViewportPosition() const;
    // Rounded to whole pixels and kept within the scroll ranges.
    void SetViewportPosition(const QPointF& position);
    // Moves the view so that the content's middle is in the viewport's middle.
    void Center();
    // Scrolls so that the content follows a pointer moved by (dx, dy).
    void ScrollBy(qreal dx, qreal dy);
    // Maps bitmap pixel coordinates to viewport coordinates (scale, scroll
    // position, centring and rotation included).
    QTransform ImageToViewport() const;
    QPointF BitmapToViewport(const QPointF& bitmapPoint) const { return ImageToViewport().map(bitmapPoint); }
    QPointF ViewportToBitmap(const QPointF& viewportPoint) const;
    // The visible part of the bitmap, in bitmap pixel coordinates (clipped to the bitmap).
    QRectF VisibleBitmapRect() const;

    // Batches repaints: the viewport repaints once at the outermost EndUpdate.
    void BeginUpdate();
    void EndUpdate();

    // --- events ---
    // After the wheel's own zoom, before the view would scroll.
    TMouseWheelEvent OnMouseWheel;
    // Mouse press and move on the viewport (positions in viewport coordinates).
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    // May adjust the content bounds computed by DoCalcContentBounds.
    TCalcContentBoundsEvent OnCalcContentBounds;
    // Drawn after the bitmap, with the painter on the viewport: imageToViewport maps bitmap pixel
    // coordinates to viewport coordinates (scale, scroll position, centring and rotation included).
    using TPaintOverlayEvent = std::function<void(TImageViewerTarnix& Sender, QPainter& Painter, const QTransform& ImageToViewport)>;
    TPaintOverlayEvent OnPaintOverlay;
    // Raised after any change of scale, scroll position, rotation or viewport size (the visible part may have changed).
    std::function<void(TImageViewerTarnix& Sender)> OnViewChanged;
    // A key pressed while the viewer has focus; accepting the event keeps the
    // scroll area's own key handling (arrows scroll) from running.
    std::function<void(TImageViewerTarnix& Sender, QKeyEvent& Event)> OnKeyDown;

protected:
    // Places the image, centring it in a larger viewport, and returns the
    // content bounds (the background bounds when the content is empty).
    virtual QRectF DoCalcContentBounds();
    // Zooms when MouseScaling allows and the wheel is not handled yet, then
    // raises OnMouseWheel. Handled tells the caller whether to scroll.
    virtual void MouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, bool& Handled);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateScrollRanges();
    // Raises OnViewChanged now, or once at the outermost EndUpdate.
    void ViewChanged();
    QPointF ViewportMiddle() const;
    void BitmapChanged();
    // The bitmap or one of its halved copies, the smallest not below the scale.
    const QImage& LevelForScale(qreal scale);

    QImage FBitmap;
    std::vector<QImage> FLevels; // halved copies: FLevels[i] is 1 / 2^(i+1) of FBitmap
    float FBitmapScale = 1.0f;
    float FMaxScale = MaxBitmapScale;
    int FRotation = 0;
    QSize FFullImageSize;
    bool FViewChangedPending = false;
    bool FZoomAtPointer = false;
    QPointF FWheelPosition;
    bool FHasWheelPosition = false;
    bool FMouseScaling = true;
    bool FShowBackground = false;
    bool FBitmapScalleToCenter = false;
    bool FDisableMouseWheel = false;
    bool FShowScrollBars = true;
    QBrush FBackgroundFill;
    int FTag = 0;

    QRectF FImageBounds;
    QRectF FContentBounds;
    QRectF FBackgroundBounds;
    bool FFitted = false;  // the scale is BestFit's
    bool FFitting = false; // BestFit under way
    bool FRealigning = false;
    bool FRealignAgain = false;
    int FUpdateCount = 0;
};
