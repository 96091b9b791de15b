/*
 * Implements a paged grid widget that renders each visible record's cell from a control template
 * into a pixmap, caches the pixmaps per record and copies them onto the widget. Changes in the
 * record count are noticed lazily: SyncRecordCount runs at entry points such as painting, the
 * setters and key presses, and it clamps the position and empties the cache. Every repaint request
 * goes through RequestRepaint, which only marks a repaint as pending while BeginUpdate is active.
 * A page change first takes a snapshot of the current frame with RenderFrame; a QVariantAnimation
 * then moves FTransitionProgress from 0 to 1, and PaintFrame uses it to slide or fade that
 * snapshot into the new page. Mouse, key and touch handlers map positions with RecordAt and select
 * through SetItemIndex.
 */
#include "viewer/LayoutGrid.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QTouchEvent>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

// --- data sources ---

QVariant TLayoutGridDataSource::FieldValue(int, const QString&) const
{
    // The base class reports no fields; a source that has fields overrides this.
    return {};
}

// --- construction ---

TwwLayoutGrid::TwwLayoutGrid(QWidget* parent) : QWidget(parent)
{
    // PaintPage fills its whole clip with CellColor before drawing, so Qt need not erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without this attribute no touch events reach event() and HandleTouch.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    FSelectionColor = palette().color(QPalette::Highlight);
    // Each pixmap is inserted with the default cost of 1, so the cost counts cells. For example, a
    // 3x4 page with 20 extra cells keeps up to 32 cells.
    FCellCache.setMaxCost(PageSize() + FCellCacheSize);

    FAnimation = new QVariantAnimation(this);
    FAnimation->setStartValue(0.0);
    FAnimation->setEndValue(1.0);
    FAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores the eased progress for PaintFrame and repaints the whole widget.
    connect(FAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        FTransitionProgress = value.toReal();
        update();
    });
    // Dropping the snapshot when the animation finishes returns PaintFrame to plain page painting.
    connect(FAnimation, &QVariantAnimation::finished, this, [this] {
        FTransitionFrom = QPixmap();
        FTransitionProgress = 1;
        update();
    });
}

TwwLayoutGrid::~TwwLayoutGrid()
{
    // The lambdas touch members of this object, and the animation is a child that the base classes
    // delete later, so its signals are cut before destruction goes on.
    disconnect(FAnimation, nullptr, this, nullptr);
}

// --- records ---

void TwwLayoutGrid::SetDataSource(const TLayoutGridDataSource* source)
{
    FDataSource = source;
    RefreshGrid();
}

void TwwLayoutGrid::SetRecordCount(int count)
{
    // A negative count is stored as 0.
    FUnboundCount = std::max(0, count);
    RefreshGrid();
}

int TwwLayoutGrid::RecordCount() const
{
    // A bound source takes precedence over FUnboundCount, and a negative count from the source
    // counts as 0.
    return FDataSource ? std::max(0, FDataSource->RecordCount()) : FUnboundCount;
}

QVariant TwwLayoutGrid::FieldValue(int recNo, const QString& fieldName) const
{
    return FDataSource ? FDataSource->FieldValue(recNo, fieldName) : QVariant();
}

void TwwLayoutGrid::SyncRecordCount()
{
    // Comparing with FKnownCount is how a count change in the source is noticed. The cache is
    // emptied because cached record numbers may now show other content.
    const int count = RecordCount();
    if (count == FKnownCount)
        return;
    FKnownCount = count;
    FCellCache.clear();
    ClampPosition(true);
    RequestRepaint();
}

void TwwLayoutGrid::ClampPosition(bool notify)
{
    const int count = FKnownCount;
    // With 10 records and a page of 4, the top is clamped to 0..6.
    const int top = std::clamp(FTopRecNo, 0, MaxTopRecNo());
    // A -1 selection becomes 0 as soon as records exist, because std::clamp(-1, 0, n) gives 0.
    const int item = count == 0 ? -1 : std::clamp(FItemIndex, 0, count - 1);
    const bool topChanged = top != FTopRecNo;
    const bool itemChanged = item != FItemIndex;
    FTopRecNo = top;
    FItemIndex = item;
    // Both fields are stored before any callback runs, so handlers see a consistent position.
    if (!notify)
        return;
    if (topChanged && OnTopRecChanged)
        OnTopRecChanged(*this);
    if (itemChanged && OnItemIndexChanged)
        OnItemIndexChanged(*this, FItemIndex);
}

// --- geometry ---

void TwwLayoutGrid::SetRowCount(int rows)
{
    // The lower bound of 1 keeps CellSize and the page arithmetic from dividing by zero.
    rows = std::clamp(rows, MinCount, MaxCount);
    if (rows == FRowCount)
        return;
    FRowCount = rows;
    GeometryChanged();
}

void TwwLayoutGrid::SetColumnCount(int columns)
{
    columns = std::clamp(columns, MinCount, MaxCount);
    if (columns == FColumnCount)
        return;
    FColumnCount = columns;
    GeometryChanged();
}

void TwwLayoutGrid::GeometryChanged()
{
    // The snapshot of a running transition was taken at the old geometry, so the transition is
    // ended first.
    StopTransition();
    FKnownCount = RecordCount();
    FCellCache.setMaxCost(PageSize() + FCellCacheSize);
    // The cache is emptied only when the cell size really changes. For example, going from 2 to 3
    // rows on a widget 300 px high changes the cell height from 150 to 100.
    if (CellSize() != FCacheCellSize) {
        FCellCache.clear();
        FCacheCellSize = CellSize();
    }
    ClampPosition(true);
    RequestRepaint();
}

QSize TwwLayoutGrid::CellSize() const
{
    // Integer division: 1000 px over 3 columns gives cells 333 px wide and leaves 1 px unused.
    return QSize(width() / FColumnCount, height() / FRowCount);
}

int TwwLayoutGrid::MaxTopRecNo() const
{
    return std::max(0, RecordCount() - PageSize());
}

int TwwLayoutGrid::VisibleCount() const
{
    // With 10 records, top 8 and a page of 4, this gives 2.
    return std::clamp(RecordCount() - FTopRecNo, 0, PageSize());
}

bool TwwLayoutGrid::IsRecordVisible(int recNo) const
{
    return recNo >= FTopRecNo && recNo < FTopRecNo + VisibleCount();
}

QRect TwwLayoutGrid::CellRect(int recNo) const
{
    if (!IsRecordVisible(recNo))
        return {};
    const QSize cell = CellSize();
    // k is the record's slot in the page. With 3 columns and top 6, record 10 has k = 4, which is
    // row 1 and logical column 1.
    const int k = recNo - FTopRecNo;
    return QRect(QPoint(VisualColumn(k % FColumnCount) * cell.width(), k / FColumnCount * cell.height()), cell);
}

void TwwLayoutGrid::SetRightToLeft(bool rightToLeft)
{
    if (rightToLeft == FRightToLeft)
        return;
    FRightToLeft = rightToLeft;
    RequestRepaint();
}

int TwwLayoutGrid::RecordAt(const QPoint& position) const
{
    const QSize cell = CellSize();
    // Integer division truncates toward zero, so a negative coordinate such as -5 would otherwise
    // map to row or column 0.
    if (cell.isEmpty() || position.x() < 0 || position.y() < 0)
        return -1;
    const int visual = position.x() / cell.width();
    const int row = position.y() / cell.height();
    // Positions in the leftover strip beyond the last full column or row hit no cell.
    if (visual >= FColumnCount || row >= FRowCount)
        return -1;
    const int column = VisualColumn(visual); // the mirror is its own inverse
    const int recNo = FTopRecNo + row * FColumnCount + column;
    return recNo < RecordCount() ? recNo : -1;
}

// --- position ---

void TwwLayoutGrid::SetTopRecNo(int recNo)
{
    // Syncing first makes the clamp below use the current record count.
    SyncRecordCount();
    recNo = std::clamp(recNo, 0, MaxTopRecNo());
    if (recNo == FTopRecNo)
        return;
    // A running transition would otherwise keep animating toward a page that is no longer the top.
    StopTransition();
    FTopRecNo = recNo;
    RequestRepaint();
    if (OnTopRecChanged)
        OnTopRecChanged(*this);
}

void TwwLayoutGrid::SetItemIndex(int recNo)
{
    SyncRecordCount();
    const int count = RecordCount();
    recNo = count == 0 ? -1 : std::clamp(recNo, 0, count - 1);
    if (recNo != FItemIndex) {
        const int old = FItemIndex;
        FItemIndex = recNo;
        // During a transition the cells are not at their CellRect positions, so the whole widget
        // is repainted.
        if (FShowSelection && Animating()) {
            RequestRepaint();
        } else if (FShowSelection) {
            // An old index of -1 or an off-page record gives an empty rectangle, which
            // RequestRepaint ignores.
            RequestRepaint(CellRect(old));
            RequestRepaint(CellRect(recNo));
        }
        if (OnItemIndexChanged)
            OnItemIndexChanged(*this, FItemIndex);
    }
    if (recNo < 0 || IsRecordVisible(recNo))
        return;
    // A record before the page becomes the top. A record after it becomes the last slot: with a
    // page of 6, record 8 gives top 3, and SetTopRecNo still clamps that to MaxTopRecNo.
    SetTopRecNo(recNo < FTopRecNo ? recNo : recNo - PageSize() + 1);
}

// --- paging with a transition ---

bool TwwLayoutGrid::CanAnimate(int durationMs) const
{
    // A snapshot taken during BeginUpdate would lack the uncached cells, and an empty widget gives
    // an empty pixmap, so neither case animates.
    return FTransitionKind != TLayoutGridTransition::None && durationMs > 0 && isVisible()
        && FUpdateCount == 0 && !size().isEmpty();
}

void TwwLayoutGrid::Animate(int records, int durationMs)
{
    SyncRecordCount();
    // The 64-bit sum keeps a large `records` such as INT_MAX from overflowing before the clamp.
    const qint64 wanted = qint64(FTopRecNo) + records;
    const int top = int(std::clamp<qint64>(wanted, 0, MaxTopRecNo()));
    if (top == FTopRecNo)
        return;
    // The frame on screen now (possibly a transition step) is where the new one starts from.
    QPixmap from = CanAnimate(durationMs) ? RenderFrame() : QPixmap();
    // Stopping comes after the snapshot because it clears FTransitionFrom, which RenderFrame needs
    // to capture an in-progress frame.
    StopTransition();
    FTopRecNo = top;
    // Paging also moves the selection to the new top record.
    const bool itemChanged = FItemIndex != top;
    FItemIndex = top;
    const bool animated = !from.isNull();
    // Forward paging uses direction 1, so the new page enters from the right.
    if (animated)
        StartTransition(std::move(from), records > 0 ? 1 : -1, durationMs);
    else
        RequestRepaint();
    // The callbacks run last, so handlers already see the new top, the new selection and a running
    // animation.
    if (itemChanged && OnItemIndexChanged)
        OnItemIndexChanged(*this, FItemIndex);
    if (OnTopRecChanged)
        OnTopRecChanged(*this);
    if (animated && OnTransitionStart)
        OnTransitionStart(*this);
}

void TwwLayoutGrid::AnimatePage(bool forward)
{
    // Animate clamps, so a page can move less than PageSize: with 10 records, a page of 4 and top
    // 4, forward goes to 6.
    Animate(forward ? PageSize() : -PageSize(), FTransitionDuration);
}

bool TwwLayoutGrid::Animating() const
{
    return FAnimation->state() == QAbstractAnimation::Running;
}

void TwwLayoutGrid::StartTransition(QPixmap from, int direction, int durationMs)
{
    FTransitionFrom = std::move(from);
    FTransitionDirection = direction;
    // Progress 0 shows the old page in full until the first valueChanged arrives.
    FTransitionProgress = 0;
    FAnimation->setDuration(durationMs);
    FAnimation->start();
    update();
}

void TwwLayoutGrid::StopTransition()
{
    // With nothing running and no snapshot, there is nothing to end and no repaint is needed.
    if (FAnimation->state() == QAbstractAnimation::Stopped && FTransitionFrom.isNull())
        return;
    FAnimation->stop();
    FTransitionFrom = QPixmap();
    FTransitionProgress = 1;
    RequestRepaint();
}

// --- cell template ---

void TwwLayoutGrid::SetCellTemplate(std::vector<TLayoutGridControl> controls)
{
    FTemplate = std::move(controls);
    // ClearAll invalidates the layout, so the next draw lays out the new controls.
    ClearAll();
}

QRectF TwwLayoutGrid::ControlRect(const QString& name)
{
    // The layout is brought up to date first; with duplicate names the first match is returned.
    LayoutTemplate();
    for (size_t i = 0; i < FTemplate.size(); ++i)
        if (FTemplate[i].Name == name)
            return FControlRects[i];
    return {};
}

void TwwLayoutGrid::LayoutTemplate()
{
    const QSize cell = CellSize();
    // The cached layout stays valid while the cell size is unchanged and there is one rectangle
    // per template control.
    if (FLayoutCellSize.isValid() && FLayoutCellSize == cell && FControlRects.size() == FTemplate.size())
        return;
    const size_t n = FTemplate.size();
    FParentIndex.assign(n, -1);
    FControlRects.assign(n, QRectF());
    for (size_t i = 0; i < n; ++i) {
        if (FTemplate[i].Parent.isEmpty())
            continue;
        // Only earlier entries are searched. A parent that is not found leaves -1, which places
        // the control in the cell; with duplicate names the last earlier match wins, because the
        // loop does not break.
        for (size_t j = 0; j < i; ++j)
            if (FTemplate[j].Name == FTemplate[i].Parent)
                FParentIndex[i] = int(j);
    }
    // Parents come first, so each control's rectangle is known before its children are placed.
    LayoutChildren(-1, QRectF(QPointF(0, 0), QSizeF(cell)));
    for (size_t i = 0; i < n; ++i)
        LayoutChildren(int(i), FControlRects[i].marginsRemoved(FTemplate[i].Padding));
    FLayoutCellSize = cell;
}

void TwwLayoutGrid::LayoutChildren(int parent, const QRectF& area)
{
    // Negative sizes are clamped to zero, so oversized margins give an empty rectangle, which
    // DrawControl skips.
    const auto valid = [](QRectF r) {
        r.setWidth(std::max<qreal>(0, r.width()));
        r.setHeight(std::max<qreal>(0, r.height()));
        return r;
    };
    QRectF rest = area;
    // The first pass docks Top and Bottom controls in order and shrinks `rest`. For example, in an
    // area 100 high, a Top control 20 high with margins 5 and 5 moves rest's top down by 30.
    for (size_t i = 0; i < FTemplate.size(); ++i) {
        const TLayoutGridControl& c = FTemplate[i];
        if (FParentIndex[i] != parent)
            continue;
        const QMarginsF& m = c.Margins;
        const qreal h = c.Bounds.height();
        if (c.Align == TLayoutGridAlign::Top) {
            FControlRects[i] = valid(QRectF(rest.left() + m.left(), rest.top() + m.top(), rest.width() - m.left() - m.right(), h));
            rest.setTop(rest.top() + m.top() + h + m.bottom());
        } else if (c.Align == TLayoutGridAlign::Bottom) {
            FControlRects[i] = valid(QRectF(rest.left() + m.left(), rest.bottom() - m.bottom() - h, rest.width() - m.left() - m.right(), h));
            rest.setBottom(rest.bottom() - m.bottom() - h - m.top());
        }
    }
    // The second pass places the other alignments against the final `rest` or the full area.
    for (size_t i = 0; i < FTemplate.size(); ++i) {
        const TLayoutGridControl& c = FTemplate[i];
        if (FParentIndex[i] != parent)
            continue;
        switch (c.Align) {
        case TLayoutGridAlign::Client:
            FControlRects[i] = valid(rest.marginsRemoved(c.Margins));
            break;
        case TLayoutGridAlign::Contents:
            FControlRects[i] = valid(area.marginsRemoved(c.Margins));
            break;
        case TLayoutGridAlign::Center: {
            QRectF r(QPointF(0, 0), c.Bounds.size());
            r.moveCenter(rest.center());
            FControlRects[i] = valid(r);
            break;
        }
        case TLayoutGridAlign::None:
            // None ignores Margins and places Bounds from the area's top-left corner.
            FControlRects[i] = valid(c.Bounds.translated(area.topLeft()));
            break;
        case TLayoutGridAlign::Top:
        case TLayoutGridAlign::Bottom:
            break;
        }
    }
}

// --- cache and refresh ---

void TwwLayoutGrid::InvalidateIndex(int recNo)
{
    SyncRecordCount();
    // The entry is dropped even for a hidden record, so the cell is drawn anew when it comes into
    // view.
    FCellCache.remove(recNo);
    if (!IsRecordVisible(recNo))
        return;
    // During a transition the cell's on-screen position differs from CellRect, so the whole widget
    // is repainted.
    RequestRepaint(Animating() ? rect() : CellRect(recNo));
}

void TwwLayoutGrid::RefreshGrid()
{
    // Unlike SyncRecordCount, this always empties the cache, even when the count is unchanged.
    FKnownCount = RecordCount();
    FCellCache.clear();
    ClampPosition(true);
    RequestRepaint();
}

void TwwLayoutGrid::ClearAll()
{
    // An invalid size makes the next LayoutTemplate recompute every rectangle.
    FLayoutCellSize = QSize();
    RefreshGrid();
}

void TwwLayoutGrid::BeginUpdate()
{
    ++FUpdateCount;
}

void TwwLayoutGrid::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate does nothing, and only the outermost one can
    // repaint.
    if (FUpdateCount == 0 || --FUpdateCount > 0)
        return;
    if (FRepaintPending) {
        FRepaintPending = false;
        update();
    }
}

void TwwLayoutGrid::RequestRepaint()
{
    // A pending repaint later covers the whole widget, whatever area was asked for.
    if (FUpdateCount > 0)
        FRepaintPending = true;
    else
        update();
}

void TwwLayoutGrid::RequestRepaint(const QRect& area)
{
    if (area.isEmpty())
        return;
    if (FUpdateCount > 0)
        FRepaintPending = true;
    else
        update(area);
}

void TwwLayoutGrid::SetCellCacheSize(int cells)
{
    FCellCacheSize = std::max(0, cells);
    // The cache limit is always a full page plus the extra cells.
    FCellCache.setMaxCost(PageSize() + FCellCacheSize);
}

// --- appearance ---

void TwwLayoutGrid::SetShowSelection(bool value)
{
    if (value == FShowSelection)
        return;
    FShowSelection = value;
    // Only the selected cell needs repainting, because the frame is drawn over the cached pixmap.
    RequestRepaint(CellRect(FItemIndex));
}

void TwwLayoutGrid::SetSelectionColor(const QColor& color)
{
    FSelectionColor = color;
    RequestRepaint(CellRect(FItemIndex));
}

QColor TwwLayoutGrid::CellColor() const
{
    return FCellColor.isValid() ? FCellColor : palette().color(QPalette::Base);
}

void TwwLayoutGrid::SetCellColor(const QColor& color)
{
    FCellColor = color;
    // The cached pixmaps were filled with the old colour, so every cell must be rendered again.
    RefreshGrid();
}

// --- painting ---

void TwwLayoutGrid::paintEvent(QPaintEvent* event)
{
    // Syncing before painting makes a count change in the source show up on the next paint.
    SyncRecordCount();
    QPainter painter(this);
    PaintFrame(painter, event->rect());
}

QPixmap TwwLayoutGrid::RenderFrame()
{
    const qreal dpr = devicePixelRatioF();
    // The pixmap is sized in device pixels so the snapshot stays sharp on high-DPI screens.
    QPixmap frame(size() * dpr);
    frame.setDevicePixelRatio(dpr);
    QPainter painter(&frame);
    PaintFrame(painter, rect());
    return frame;
}

void TwwLayoutGrid::PaintFrame(QPainter& painter, const QRect& clip)
{
    if (FTransitionFrom.isNull()) {
        PaintPage(painter, clip, FTopRecNo);
        return;
    }
    const qreal t = std::clamp<qreal>(FTransitionProgress, 0, 1);
    // Fade draws the new page underneath and the old snapshot on top with opacity 1 - t.
    if (FTransitionKind == TLayoutGridTransition::Fade) {
        PaintPage(painter, clip, FTopRecNo);
        painter.setOpacity(1 - t);
        painter.drawPixmap(0, 0, FTransitionFrom);
        painter.setOpacity(1);
        return;
    }
    // Slide: both pages move together by the width of the grid.
    const qreal shift = FTransitionDirection * width() * t;
    painter.drawPixmap(QPointF(-shift, 0), FTransitionFrom);
    const int offset = qRound(FTransitionDirection * width() - shift);
    painter.save();
    painter.translate(offset, 0);
    // The clip is moved into the shifted page's coordinates and limited to the widget.
    PaintPage(painter, clip.translated(-offset, 0).intersected(rect()), FTopRecNo);
    painter.restore();
}

void TwwLayoutGrid::PaintPage(QPainter& painter, const QRect& clip, int top)
{
    painter.fillRect(clip, CellColor());
    const QSize cell = CellSize();
    if (cell.isEmpty() || clip.isEmpty())
        return;
    const int count = RecordCount();
    // Visual columns that meet the clip, as logical ones (mirrored from right to left).
    const int firstVisual = std::max(0, clip.left() / cell.width());
    const int lastVisual = std::min(FColumnCount - 1, clip.right() / cell.width());
    const int firstColumn = FRightToLeft ? VisualColumn(lastVisual) : firstVisual;
    const int lastColumn = FRightToLeft ? VisualColumn(firstVisual) : lastVisual;
    const int firstRow = std::max(0, clip.top() / cell.height());
    const int lastRow = std::min(FRowCount - 1, clip.bottom() / cell.height());
    // While updating, uncached cells are not rendered; they leave a repaint pending instead.
    const bool render = FUpdateCount == 0;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            // recNo grows along each row and from row to row, so once it reaches count every later
            // cell is empty too.
            const int recNo = top + row * FColumnCount + column;
            if (recNo >= count)
                return;
            const QRect target(QPoint(VisualColumn(column) * cell.width(), row * cell.height()), cell);
            if (const QPixmap* pixmap = CellPixmap(recNo, render))
                painter.drawPixmap(target.topLeft(), *pixmap);
            else
                FRepaintPending = true; // not rendered while updating
            if (FShowSelection && recNo == FItemIndex) {
                painter.save();
                painter.setPen(QPen(FSelectionColor, 2));
                painter.setBrush(Qt::NoBrush);
                // The 2 px pen is inset by 1 so the frame lies inside the cell.
                painter.drawRect(QRectF(target).adjusted(1, 1, -1, -1));
                painter.restore();
            }
        }
    }
}

const QPixmap* TwwLayoutGrid::CellPixmap(int recNo, bool render)
{
    const QSize cell = CellSize();
    // Cells cached at another size would no longer fit, so the cache is emptied.
    if (cell != FCacheCellSize) {
        FCellCache.clear();
        FCacheCellSize = cell;
    }
    if (QPixmap* cached = FCellCache.object(recNo))
        return cached;
    if (!render || cell.isEmpty())
        return nullptr;
    const qreal dpr = devicePixelRatioF();
    auto* pixmap = new QPixmap(cell * dpr);
    pixmap->setDevicePixelRatio(dpr);
    pixmap->fill(CellColor());
    {
        QPainter painter(pixmap);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
        DrawCell(painter, recNo, QRectF(QPointF(0, 0), QSizeF(cell)));
    }
    // The page's cells always fit: the cache holds a page and CellCacheSize more.
    FCellCache.insert(recNo, pixmap);
    // The pointer is fetched back from the cache, which owns the pixmap after insert.
    return FCellCache.object(recNo);
}

void TwwLayoutGrid::DrawCell(QPainter& painter, int recNo, const QRectF& cell)
{
    LayoutTemplate();
    const size_t n = FTemplate.size();
    // The clones are reset from the template for every cell, so a handler's changes for one record
    // do not carry over to the next.
    FClones = FTemplate;
    FShown.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        painter.save();
        TLayoutGridDrawArgs args{recNo, FTemplate[i], FClones[i], painter, FControlRects[i], cell};
        if (OnCustomDrawControl)
            OnCustomDrawControl(*this, args);
        const int parent = FParentIndex[i];
        // A parent always precedes its children, so its shown state is already known here.
        FShown[i] = (parent < 0 || FShown[size_t(parent)]) && FClones[i].Visible;
        if (FShown[i] && args.DefaultDrawing)
            DrawControl(painter, FClones[i], FControlRects[i]);
        painter.restore();
    }
}

QString TwwLayoutGrid::ShownText(const TLayoutGridControl& control, qreal width)
{
    // The width is truncated to whole pixels for the elision.
    return QFontMetrics(control.Font).elidedText(control.Text, control.Elide, int(width));
}

void TwwLayoutGrid::DrawControl(QPainter& painter, const TLayoutGridControl& c, const QRectF& rect)
{
    if (rect.isEmpty())
        return;
    const bool filled = c.Fill.style() != Qt::NoBrush;
    // The pen is inset by half its width so the outline stays inside the control.
    if (c.Kind == TLayoutGridControlKind::Rectangle && (filled || c.Stroke.style() != Qt::NoPen)) {
        const qreal inset = c.Stroke.style() == Qt::NoPen ? 0 : c.Stroke.widthF() / 2;
        painter.setPen(c.Stroke);
        painter.setBrush(c.Fill);
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), c.CornerRadius, c.CornerRadius);
        return;
    }
    if (filled)
        painter.fillRect(rect, c.Fill);
    switch (c.Kind) {
    case TLayoutGridControlKind::Picture: {
        if (c.Bitmap.isNull())
            break;
        const QSizeF image = c.Bitmap.size();
        // A 200x100 image in a 100x100 control becomes 100x50 when fitted, or 200x100 cropped by
        // the clip when ZoomToFill is set.
        QSizeF fitted = image.scaled(rect.size(), c.ZoomToFill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(rect.center());
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
        painter.drawImage(target, c.Bitmap);
        painter.restore();
        break;
    }
    case TLayoutGridControlKind::Label: {
        if (c.Text.isEmpty())
            break;
        painter.setFont(c.Font);
        painter.setPen(c.FontColor);
        if (c.WordWrap) {
            painter.drawText(rect, int(c.TextAlign) | Qt::TextWordWrap, c.Text);
        } else {
            // One-line text is elided to the control's width.
            painter.drawText(rect, int(c.TextAlign) | Qt::TextSingleLine, ShownText(c, rect.width()));
        }
        break;
    }
    case TLayoutGridControlKind::Layout:
    case TLayoutGridControlKind::Rectangle:
        break;
    }
}

// --- input ---

void TwwLayoutGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize changes the cell size, so the cache and the position are adjusted.
    GeometryChanged();
    if (OnResize)
        OnResize(*this);
}

void TwwLayoutGrid::wheelEvent(QWheelEvent* event)
{
    // The wheel does nothing here, and is not passed on to the parent either.
    event->accept();
}

void TwwLayoutGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Ending the transition makes the press refer to the page as it is finally laid out.
    StopTransition();
    SyncRecordCount();
    // The pressed record is kept so the release can tell whether it ended on the same cell.
    FPressedRecNo = RecordAt(event->position().toPoint());
    if (FPressedRecNo >= 0)
        SetItemIndex(FPressedRecNo);
    event->accept();
}

void TwwLayoutGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const int pressed = FPressedRecNo;
    FPressedRecNo = -1;
    if (pressed >= 0 && RecordAt(event->position().toPoint()) == pressed && OnClick)
        OnClick(*this, pressed);
    event->accept();
}

void TwwLayoutGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const int recNo = RecordAt(event->position().toPoint());
    FPressedRecNo = -1; // the release that ends a double click is no second click
    if (recNo >= 0 && OnDblClick)
        OnDblClick(*this, recNo);
    event->accept();
}

void TwwLayoutGrid::keyPressEvent(QKeyEvent* event)
{
    SyncRecordCount();
    const int count = RecordCount();
    int step = 0;
    bool handled = true;
    switch (event->key()) {
    // Right to left reverses the horizontal steps, so Left still moves toward the left of the
    // screen.
    case Qt::Key_Left: step = FRightToLeft ? 1 : -1; break;
    case Qt::Key_Right: step = FRightToLeft ? -1 : 1; break;
    case Qt::Key_Up: step = -FColumnCount; break;
    case Qt::Key_Down: step = FColumnCount; break;
    case Qt::Key_PageUp: AnimatePage(false); break;
    case Qt::Key_PageDown: AnimatePage(true); break;
    case Qt::Key_Home: SetItemIndex(0); break;
    // With no records this asks for -1, which SetItemIndex keeps as -1.
    case Qt::Key_End: SetItemIndex(count - 1); break;
    default: handled = false; break;
    }
    // Steps past either end are ignored, not clamped: Up from the first row does nothing.
    if (step != 0 && count > 0) {
        const int target = FItemIndex + step;
        if (target >= 0 && target < count)
            SetItemIndex(target);
    }
    // The acceptance is set before the handler runs, so the handler can override it.
    event->setAccepted(handled);
    if (OnKeyDown)
        OnKeyDown(*this, *event);
}

bool TwwLayoutGrid::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Touch events are handled here and not passed on to QWidget::event.
        HandleTouch(static_cast<QTouchEvent*>(event));
        return true;
    default:
        return QWidget::event(event);
    }
}

void TwwLayoutGrid::HandleTouch(QTouchEvent* event)
{
    event->accept();
    const auto& points = event->points();
    switch (event->type()) {
    case QEvent::TouchBegin:
        // Only a one-finger touch is tracked as a pan or tap.
        FTouchActive = points.size() == 1;
        if (FTouchActive) {
            StopTransition();
            FTouchStart = points.first().position();
        }
        return;
    case QEvent::TouchUpdate:
        if (points.size() != 1)
            FTouchActive = false; // a second finger is no pan or tap of ours
        return;
    case QEvent::TouchEnd: {
        if (!FTouchActive || points.isEmpty())
            return;
        FTouchActive = false;
        const QPointF end = points.first().position();
        const QPointF delta = end - FTouchStart;
        const qreal dx = std::abs(delta.x()), dy = std::abs(delta.y());
        // With a threshold of 30, a move of dx 50 and dy 10 is horizontal, and a negative x delta
        // pages forward.
        if (std::max(dx, dy) >= FPanThreshold) {
            // Dragging the content left or up brings the next page.
            AnimatePage(dx >= dy ? delta.x() < 0 : delta.y() < 0);
            // A flick clears the tap history so the next tap cannot count as a double tap.
            FLastTapTime = -1;
            return;
        }
        // The tap is placed where the touch began.
        const QPoint at = FTouchStart.toPoint();
        const int recNo = RecordAt(at);
        const qint64 now = qint64(event->timestamp());
        // A double tap needs the same record, a known previous tap time and a gap within the
        // system's double-click interval.
        const bool doubleTap = recNo >= 0 && recNo == FLastTapRecNo && FLastTapTime >= 0
            && now - FLastTapTime <= QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // After a double tap the time is cleared, so a third tap starts a new pair.
        FLastTapTime = doubleTap ? -1 : now;
        FLastTapRecNo = recNo;
        SelectAndClick(at, doubleTap);
        return;
    }
    default:
        // Any other touch event, such as TouchCancel, ends the tracking.
        FTouchActive = false;
        return;
    }
}

void TwwLayoutGrid::SelectAndClick(const QPoint& position, bool doubleClick)
{
    // Unlike a mouse press, a tap selects and then clicks in one step when the touch ends.
    const int recNo = RecordAt(position);
    if (recNo < 0)
        return;
    SetItemIndex(recNo);
    if (OnClick)
        OnClick(*this, recNo);
    if (doubleClick && OnDblClick)
        OnDblClick(*this, recNo);
}
