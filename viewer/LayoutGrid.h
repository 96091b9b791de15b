#pragma once
// TwwLayoutGrid: a paged grid of record cells. A page shows RowCount x ColumnCount
// records in reading order, starting with record TopRecNo; there are no scroll
// bars and the mouse wheel does nothing. Paging goes through the owner's calls
// (Animate, AnimatePage, SetTopRecNo), the keyboard and touch flicks.
//
// Records come from a data source (TLayoutGridDataSource, which the owner
// implements over its own records) or, unbound, from a plain SetRecordCount. Every cell is
// drawn from one cell template: a short list of named controls (pictures, labels,
// rectangles, layouts) placed by alignment and margins, laid out once per cell
// size. For each painted cell the grid copies every template control (the clone),
// lets OnCustomDrawControl fill the clone for the cell's record (text, colour,
// bitmap, visibility, or its own painting) and then draws the clone.
//
// Rendered cells are kept as pixmaps per record: a cell is drawn again only after
// InvalidateIndex(record), RefreshGrid, ClearAll or a change of the cell size. The
// cache holds the visible page plus CellCacheSize further cells (least recently
// shown go first). Only the visible page is ever laid out or drawn, so the number
// of records does not matter.
//
// TopRecNo stays within 0 .. max(0, RecordCount - PageSize): the last page is the
// last full page, so a page is partial only when there are fewer records than
// cells. ItemIndex, the selected record, is -1 exactly when there are no records
// (like a table cursor it is on record 0 once records arrive); the selected cell is
// framed in SelectionColor when ShowSelection is on. The selection frame is drawn
// over the cached cell, so selecting never re-renders a cell.
//
// Page changes by Animate/AnimatePage take effect at once (TopRecNo and ItemIndex
// are already the new values when the call returns); what follows is only the
// visible transition: the old page, rendered offscreen, slides or fades into the
// new one over the given duration. TransitionKind None, a duration <= 0, a hidden
// widget or a running BeginUpdate jump without transition.
//
// Everything runs on the user-interface thread.
#include <QBrush>
#include <QCache>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QMarginsF>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <vector>

class QKeyEvent;
class QPainter;
class QTouchEvent;
class QVariantAnimation;

enum class TLayoutGridControlKind {
    Layout,    // a container: paints its Fill, if any, and holds other controls
    Picture,   // Bitmap fitted into the control with its proportions kept (or cropped to fill)
    Label,     // Text in Font and FontColor
    Rectangle, // Fill and Stroke with optional rounded corners
};

// How a control is placed in its parent's area (the parent's rectangle less its
// Padding). Top and Bottom controls are docked first, in template order, each
// taking Bounds.height() plus its margins off the remaining area; then Client
// fills what remains, Contents fills the whole area, Center puts Bounds.size()
// in the middle of what remains, and None places Bounds relative to the area's
// top-left corner. Margins are kept free around the control in every case but
// None and Center.
enum class TLayoutGridAlign { None, Client, Top, Bottom, Center, Contents };

enum class TLayoutGridTransition { None, Slide, Fade };

// One control of the cell template.
struct TLayoutGridControl {
    QString Name;
    TLayoutGridControlKind Kind = TLayoutGridControlKind::Layout;
    QString Parent; // Name of the containing control, listed earlier; empty: the cell
    TLayoutGridAlign Align = TLayoutGridAlign::None;
    QRectF Bounds;  // see TLayoutGridAlign
    QMarginsF Margins;
    QMarginsF Padding; // inside the control, for its children
    bool Visible = true; // a hidden control hides its children too

    // Content; each kind uses what applies to it.
    QString Text;
    QFont Font;
    QColor FontColor = Qt::black;
    Qt::Alignment TextAlign = Qt::AlignCenter;
    bool WordWrap = false; // otherwise one line, elided as Elide says
    Qt::TextElideMode Elide = Qt::ElideRight; // where a one-line text too long for its control is shortened
    QBrush Fill;           // background of any kind; none by default
    QPen Stroke = QPen(Qt::NoPen); // outline of a Rectangle
    qreal CornerRadius = 0;
    QImage Bitmap;         // Picture: none draws nothing
    bool ZoomToFill = false; // Picture: cover the control and crop, instead of fitting whole
};

// The records a grid shows. Field values are optional (the cells' content is the
// owner's business); they let the owner read a record's fields through the grid.
class TLayoutGridDataSource {
public:
    virtual ~TLayoutGridDataSource() = default;
    virtual int RecordCount() const = 0;
    // Invalid when the record or field does not exist.
    virtual QVariant FieldValue(int recNo, const QString& fieldName) const;
};

// What OnCustomDrawControl receives for one control of one painted cell.
struct TLayoutGridDrawArgs {
    int RecNo;                        // the cell's record
    const TLayoutGridControl& Control; // the template control
    TLayoutGridControl& Clone;        // this cell's copy: set its content; drawn after the handler
    QPainter& Canvas;                 // paints into the cell's pixmap (cell coordinates)
    QRectF Rect;                      // the control's rectangle in the cell
    QRectF CellRect;                  // the whole cell, at (0, 0)
    bool DefaultDrawing = true;       // false: the grid does not draw the clone
};

class TwwLayoutGrid : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int RowCount READ RowCount WRITE SetRowCount)
    Q_PROPERTY(int ColumnCount READ ColumnCount WRITE SetColumnCount)
    Q_PROPERTY(int TopRecNo READ TopRecNo WRITE SetTopRecNo)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
    Q_PROPERTY(int RecordCount READ RecordCount)
    Q_PROPERTY(int TransitionDuration READ TransitionDuration WRITE SetTransitionDuration)
    Q_PROPERTY(int CellCacheSize READ CellCacheSize WRITE SetCellCacheSize)
    Q_PROPERTY(bool ShowSelection READ ShowSelection WRITE SetShowSelection)

public:
    static constexpr int MinCount = 1;   // rows and columns
    static constexpr int MaxCount = 100;
    static constexpr int DefaultTransitionDuration = 500; // ms
    static constexpr int DefaultCellCacheSize = 20;
    static constexpr int DefaultPanThreshold = 30; // px a touch must travel to flick a page

    using TNotifyEvent = std::function<void(TwwLayoutGrid& Sender)>;
    using TRecordEvent = std::function<void(TwwLayoutGrid& Sender, int RecNo)>;
    using TKeyEvent = std::function<void(TwwLayoutGrid& Sender, QKeyEvent& Event)>;
    using TCustomDrawControlEvent = std::function<void(TwwLayoutGrid& Sender, TLayoutGridDrawArgs& Args)>;

    explicit TwwLayoutGrid(QWidget* parent = nullptr);
    ~TwwLayoutGrid() override;

    // --- records ---
    // Binds a data source (not owned; nullptr unbinds). Refreshes the grid.
    void SetDataSource(const TLayoutGridDataSource* source);
    const TLayoutGridDataSource* DataSource() const { return FDataSource; }
    // The record count used while no data source is bound. Refreshes the grid.
    void SetRecordCount(int count);
    int RecordCount() const;
    // The bound source's field value of a record; invalid when unbound.
    QVariant FieldValue(int recNo, const QString& fieldName) const;

    // --- geometry ---
    int RowCount() const { return FRowCount; }
    int ColumnCount() const { return FColumnCount; }
    // Clamped to 1 .. 100.
    void SetRowCount(int rows);
    void SetColumnCount(int columns);
    int PageSize() const { return FRowCount * FColumnCount; }
    // Every cell has this size: the widget's size divided by columns and rows,
    // rounded down (the leftover pixels at the right and bottom stay empty).
    QSize CellSize() const;
    // The records of the page: TopRecNo .. TopRecNo + VisibleCount - 1.
    int VisibleCount() const;
    bool IsRecordVisible(int recNo) const;
    // Widget rectangle of a visible record's cell; empty when not visible.
    QRect CellRect(int recNo) const;
    // The record under a widget position; -1 for none (an empty cell, the leftover strip).
    // Cells are laid out from the right edge leftwards in each row (pages read
    // from right to left); Left and Right keep following the eye.
    void SetRightToLeft(bool rightToLeft);
    bool RightToLeft() const { return FRightToLeft; }
    int RecordAt(const QPoint& position) const;

    // --- position ---
    int TopRecNo() const { return FTopRecNo; }
    // Clamped to 0 .. MaxTopRecNo(); stops a running transition.
    void SetTopRecNo(int recNo);
    int MaxTopRecNo() const;
    int ItemIndex() const { return FItemIndex; }
    // Clamped to the records (-1 only without records); scrolls the page the
    // least needed to show the record.
    void SetItemIndex(int recNo);

    // --- paging with a transition ---
    // Scrolls by `records` from the current top (stopping at the first and last
    // page), selects the new top record and shows a transition of `durationMs`.
    // Nothing happens when the top does not move.
    void Animate(int records, int durationMs);
    // One page (PageSize records) forward or back with TransitionDuration.
    void AnimatePage(bool forward);
    bool Animating() const;
    // Ends a running transition at once, showing the new page.
    void StopTransition();
    int TransitionDuration() const { return FTransitionDuration; }
    void SetTransitionDuration(int ms) { FTransitionDuration = ms; }
    TLayoutGridTransition TransitionKind() const { return FTransitionKind; }
    void SetTransitionKind(TLayoutGridTransition kind) { FTransitionKind = kind; }
    int PanThreshold() const { return FPanThreshold; }
    void SetPanThreshold(int pixels) { FPanThreshold = pixels; }

    // --- cell template ---
    // Replaces the template (a control's Parent must be listed before it) and
    // clears the layout and every cached cell.
    void SetCellTemplate(std::vector<TLayoutGridControl> controls);
    const std::vector<TLayoutGridControl>& CellTemplate() const { return FTemplate; }
    // Rectangle of a template control inside a cell of the current size; empty
    // when there is no such control.
    QRectF ControlRect(const QString& name);
    // The text a one-line Label control shows in a control width pixels wide
    // (elided as the control says).
    static QString ShownText(const TLayoutGridControl& control, qreal width);

    // --- cache and refresh ---
    // Drops the cached cell of a record and repaints it when it is visible.
    void InvalidateIndex(int recNo);
    // Re-reads the record count, drops every cached cell and repaints.
    void RefreshGrid();
    // As RefreshGrid, and lays the cell template out anew.
    void ClearAll();
    // Batches work: until the outermost EndUpdate the grid neither renders cells
    // nor repaints (a paint meanwhile shows only cells still cached); EndUpdate
    // repaints once when anything asked for it.
    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const { return FUpdateCount > 0; }
    int CellCacheSize() const { return FCellCacheSize; }
    // Cells kept beyond the visible page.
    void SetCellCacheSize(int cells);
    bool IsCellCached(int recNo) const { return FCellCache.contains(recNo); }
    int CachedCellCount() const { return int(FCellCache.size()); }

    // --- appearance ---
    bool ShowSelection() const { return FShowSelection; }
    void SetShowSelection(bool value);
    QColor SelectionColor() const { return FSelectionColor; }
    void SetSelectionColor(const QColor& color);
    // Background of the cells and of the empty area; the palette's Base colour by default.
    QColor CellColor() const;
    void SetCellColor(const QColor& color);

    // --- events ---
    // For every template control of every rendered cell, before the clone is drawn.
    TCustomDrawControlEvent OnCustomDrawControl;
    // A left click (or tap) released on the cell it started on, after that cell
    // was selected.
    TRecordEvent OnClick;
    TRecordEvent OnDblClick;
    // ItemIndex changed (click, tap, keys, paging, SetItemIndex).
    TRecordEvent OnItemIndexChanged;
    // TopRecNo changed, for whatever reason.
    TNotifyEvent OnTopRecChanged;
    // A visible transition starts (TopRecNo is already the new one).
    TNotifyEvent OnTransitionStart;
    // Every key press, after the grid's own navigation (arrows move the selection,
    // Page Up/Down page, Home/End go to the first/last record). The event is
    // accepted for those keys and ignored for the others; the handler may change that.
    TKeyEvent OnKeyDown;
    TNotifyEvent OnResize;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Follows a change of the record count: clamps the position and selection,
    // drops the cached cells.
    void SyncRecordCount();
    void ClampPosition(bool notify);
    void GeometryChanged();
    void RequestRepaint();
    void RequestRepaint(const QRect& area); // nothing when empty
    void LayoutTemplate();
    void LayoutChildren(int parent, const QRectF& area);

    // Paints the current frame (a page or a transition step) in widget coordinates.
    void PaintFrame(QPainter& painter, const QRect& clip);
    void PaintPage(QPainter& painter, const QRect& clip, int top);
    QPixmap RenderFrame();
    // The cached pixmap of a record's cell, rendering it unless `render` is false.
    const QPixmap* CellPixmap(int recNo, bool render);
    void DrawCell(QPainter& painter, int recNo, const QRectF& cell);
    static void DrawControl(QPainter& painter, const TLayoutGridControl& control, const QRectF& rect);
    void StartTransition(QPixmap from, int direction, int durationMs);
    bool CanAnimate(int durationMs) const;

    void SelectAndClick(const QPoint& position, bool doubleClick);
    void HandleTouch(QTouchEvent* event);

    const TLayoutGridDataSource* FDataSource = nullptr;
    int FUnboundCount = 0;
    int FKnownCount = 0; // the record count the position and cache were last adjusted to

    int FRowCount = 1;
    int FColumnCount = 1;
    int FTopRecNo = 0;
    int FItemIndex = -1;

    std::vector<TLayoutGridControl> FTemplate;
    std::vector<int> FParentIndex;
    std::vector<QRectF> FControlRects;
    QSize FLayoutCellSize; // the cell size FControlRects were computed for; invalid: none
    std::vector<TLayoutGridControl> FClones;
    std::vector<char> FShown;

    QCache<int, QPixmap> FCellCache;
    int FCellCacheSize = DefaultCellCacheSize;
    QSize FCacheCellSize;
    int FUpdateCount = 0;
    bool FRepaintPending = false;
    bool FRightToLeft = false;
    // The column a cell of this logical column is drawn in.
    int VisualColumn(int column) const { return FRightToLeft ? FColumnCount - 1 - column : column; }

    bool FShowSelection = true;
    QColor FSelectionColor;
    QColor FCellColor;

    int FTransitionDuration = DefaultTransitionDuration;
    TLayoutGridTransition FTransitionKind = TLayoutGridTransition::Slide;
    QVariantAnimation* FAnimation = nullptr;
    QPixmap FTransitionFrom;
    int FTransitionDirection = 1; // 1: the new page comes from the right
    qreal FTransitionProgress = 1;

    int FPressedRecNo = -1;
    int FPanThreshold = DefaultPanThreshold;
    bool FTouchActive = false;
    QPointF FTouchStart;
    qint64 FLastTapTime = -1;
    int FLastTapRecNo = -1;
};
