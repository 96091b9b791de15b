// The paged layout grid: geometry and paging arithmetic, which records get drawn
// and when, the cell cache, update batching, clicks, the wheel, touch flicks and
// the page transition.
#include "support/TestMain.h"
#include "viewer/LayoutGrid.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <set>

namespace {

// Every fixture grid is this size, so a 3 x 3 grid has cells of 100 x 100 pixels; the click and
// pixel tests depend on that.
const QSize GridSize(300, 300);

// A cell template shaped like the gallery's: a picture over a caption strip that
// holds a hidden white rectangle and the caption, and a centred loading mark.
std::vector<TLayoutGridControl> GalleryTemplate()
{
    // The picture fills the cell inside its margins. The bottom margin of 25 leaves room for the
    // caption strip: in a 150 x 200 cell this gives 5, 5, 140, 170.
    TLayoutGridControl picture;
    picture.Name = QStringLiteral("IcHomePicture");
    picture.Kind = TLayoutGridControlKind::Picture;
    picture.Align = TLayoutGridAlign::Contents;
    picture.Margins = QMarginsF(5, 5, 5, 25);

    // Docked to the cell's bottom with a height of 29. Its width of 0 does not matter because the
    // dock takes the cell's width; cellTemplateLayout expects 0, 171, 150, 29.
    TLayoutGridControl strip;
    strip.Name = QStringLiteral("GridLayoutMiddle");
    strip.Align = TLayoutGridAlign::Bottom;
    strip.Bounds = QRectF(0, 0, 0, 29);

    // Children name their parent through Parent and are laid out inside the parent's rectangle.
    // This one is hidden, yet cellTemplateLayout still expects the draw handler to receive it.
    TLayoutGridControl rectangle;
    rectangle.Name = QStringLiteral("Rectangle1");
    rectangle.Kind = TLayoutGridControlKind::Rectangle;
    rectangle.Parent = strip.Name;
    rectangle.Align = TLayoutGridAlign::Contents;
    rectangle.Fill = QBrush(Qt::white);
    rectangle.Visible = false;

    // Client-aligned inside the strip with margins 2, 2, 5, 2, so a 150-wide strip at y 171 gives
    // 2, 173, 143, 25.
    TLayoutGridControl caption;
    caption.Name = QStringLiteral("lblRecNo");
    caption.Kind = TLayoutGridControlKind::Label;
    caption.Parent = strip.Name;
    caption.Align = TLayoutGridAlign::Client;
    caption.Margins = QMarginsF(2, 2, 5, 2);

    // Only its 80 x 20 size is used. Centering puts it in the part of the cell that the docked
    // strip leaves free.
    TLayoutGridControl loading;
    loading.Name = QStringLiteral("lblLoading");
    loading.Kind = TLayoutGridControlKind::Label;
    loading.Align = TLayoutGridAlign::Center;
    loading.Bounds = QRectF(0, 0, 80, 20);
    loading.Text = QStringLiteral("Loading ...");
    return {picture, strip, rectangle, caption, loading};
}

// The number of controls in the template. Each drawn record is expected to cause exactly this many
// custom-draw calls, one per control.
const int TemplateSize = int(GalleryTemplate().size());

// Spreads hues 37 degrees apart per record. A generation of 1 adds 180 degrees, so a redrawn
// record is clearly different from its old colour.
QColor ColorFor(int recNo, int generation = 0)
{
    return QColor::fromHsv((recNo * 37 + generation * 180) % 360, 255, 220);
}

QImage Solid(const QColor& color)
{
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Allows 3 per channel so that scaling and rounding in the 10 x 10 bitmap do not fail an exact
// colour match.
bool SameColor(QRgb a, const QColor& b)
{
    return qAbs(qRed(a) - b.red()) <= 3 && qAbs(qGreen(a) - b.green()) <= 3 && qAbs(qBlue(a) - b.blue()) <= 3;
}

// A shown grid of 300 x 300 pixels with the gallery template. The custom draw
// gives each record's picture its own colour and counts the calls per record.
struct TGridFixture {
    // Pages change at once because the constructor turns the transition off. Tests that animate
    // set a kind again themselves.
    TwwLayoutGrid grid;
    QHash<int, int> calls;      // custom-draw calls per record
    QHash<int, int> generation; // bumps a record's colour
    int clicks = 0;
    int lastClicked = -1;
    int topChanges = 0;

    // Pass show as false for tests that only need geometry or grab(). Grabbing paints the grid
    // without it being exposed as a window.
    TGridFixture(int rows, int columns, int count, bool show = true)
    {
        grid.resize(GridSize);
        grid.SetCellTemplate(GalleryTemplate());
        grid.SetRowCount(rows);
        grid.SetColumnCount(columns);
        grid.SetRecordCount(count);
        grid.SetTransitionKind(TLayoutGridTransition::None);
        // Each record's picture gets a colour from its number and generation, and the caption
        // shows its 1-based number. calls counts every control drawn for each record, so tests can
        // see which records were painted and how often.
        grid.OnCustomDrawControl = [this](TwwLayoutGrid&, TLayoutGridDrawArgs& args) {
            ++calls[args.RecNo];
            if (args.Control.Name == QLatin1String("IcHomePicture"))
                args.Clone.Bitmap = Solid(ColorFor(args.RecNo, generation.value(args.RecNo)));
            if (args.Control.Name == QLatin1String("lblRecNo"))
                args.Clone.Text = QString::number(args.RecNo + 1);
        };
        grid.OnClick = [this](TwwLayoutGrid&, int recNo) {
            ++clicks;
            lastClicked = recNo;
        };
        grid.OnTopRecChanged = [this](TwwLayoutGrid&) { ++topChanges; };
        if (show) {
            grid.show();
            if (!QTest::qWaitForWindowExposed(&grid))
                qFatal("grid not exposed");
        }
    }

    // Paints the whole grid now and returns what it shows.
    QImage Shot() { return grid.grab().toImage(); }

    // The colour in the middle of the picture of the cell at page position k.
    QRgb PictureAt(const QImage& shot, int k)
    {
        // Assumes cells split GridSize evenly. For 3 x 3 that is 100 x 100, and k 4 maps to column
        // 1, row 1, plus the centre of the picture rectangle inside the cell.
        const QSize cell(GridSize.width() / grid.ColumnCount(), GridSize.height() / grid.RowCount());
        const QPointF inCell = grid.ControlRect(QStringLiteral("IcHomePicture")).center();
        const QPoint at(k % grid.ColumnCount() * cell.width() + int(inCell.x()),
                        k / grid.ColumnCount() * cell.height() + int(inCell.y()));
        return shot.pixel(at);
    }

    // Returns the set of records that had at least one custom-draw call since calls was last
    // cleared.
    std::set<int> DrawnRecords() const
    {
        std::set<int> drawn;
        for (auto it = calls.cbegin(); it != calls.cend(); ++it)
            drawn.insert(it.key());
        return drawn;
    }
};

// Inclusive at both ends: Range(0, 8) is the nine records of a full 3 x 3 first page.
std::set<int> Range(int first, int last)
{
    std::set<int> records;
    for (int r = first; r <= last; ++r)
        records.insert(r);
    return records;
}

} // namespace

// Each data function pairs with the slot of the same name. QtTest runs the slot once per newRow,
// and the slot reads that row's values with QFETCH or QTEST.
class TestLayoutGrid : public QObject {
    Q_OBJECT

private slots:
    void geometry_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("wantRows");
        QTest::addColumn<int>("wantColumns");
        QTest::addColumn<int>("wantTop");
        QTest::addColumn<int>("wantMaxTop");
        QTest::addColumn<int>("wantVisible");
        QTest::addColumn<int>("wantItem");
        // Rows and columns are clamped to the range 1 to 100. For 1 x 1 with 20 records, the
        // highest top is 20 - 1 = 19.
        QTest::newRow("counts below 1 become 1") << 0 << -5 << 20 << 0 << 1 << 1 << 0 << 19 << 1 << 0;
        // A 100 x 100 page holds 10000 cells. With 20000 records the highest top is 20000 - 10000
        // = 10000, and the visible count is a full page.
        QTest::newRow("counts above 100 become 100") << 101 << 250 << 20000 << 0 << 100 << 100 << 0 << 10000 << 10000 << 0;
        // Fewer records than cells means the highest top is 0, so the requested top of 3 falls
        // back to 0 and only 5 cells hold records.
        QTest::newRow("fewer records than cells: one partial page") << 3 << 3 << 5 << 3 << 3 << 3 << 0 << 0 << 5 << 0;
        // The highest top is count minus page size: 20 - 9 = 11. A top of 50 stops there, and the
        // last page shows 9 records.
        QTest::newRow("top past the last page stops at it") << 3 << 3 << 20 << 50 << 3 << 3 << 11 << 11 << 9 << 0;
        QTest::newRow("negative top is 0") << 2 << 1 << 2 << -1 << 2 << 1 << 0 << 0 << 2 << 0;
        // With no records the expected ItemIndex is -1 and the top is 0, whatever was requested.
        QTest::newRow("no records") << 3 << 3 << 0 << 4 << 3 << 3 << 0 << 0 << 0 << -1;
        // Any top up to 10000 - 20 = 9980 is kept as given, even when it is not a multiple of the
        // page size.
        QTest::newRow("10000 records, any top") << 4 << 5 << 10000 << 5003 << 4 << 5 << 5003 << 9980 << 20 << 0;
    }
    void geometry()
    {
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(int, count);
        QFETCH(int, top);
        TGridFixture f(rows, columns, count, false);
        // SetTopRecNo is expected not to move the selection, which stays at record 0 in every
        // non-empty row.
        f.grid.SetTopRecNo(top);
        QFETCH(int, wantRows);
        QFETCH(int, wantColumns);
        QFETCH(int, wantTop);
        QFETCH(int, wantMaxTop);
        QFETCH(int, wantVisible);
        QFETCH(int, wantItem);
        QCOMPARE(f.grid.RowCount(), wantRows);
        QCOMPARE(f.grid.ColumnCount(), wantColumns);
        QCOMPARE(f.grid.PageSize(), wantRows * wantColumns);
        QCOMPARE(f.grid.TopRecNo(), wantTop);
        QCOMPARE(f.grid.MaxTopRecNo(), wantMaxTop);
        QCOMPARE(f.grid.VisibleCount(), wantVisible);
        QCOMPARE(f.grid.ItemIndex(), wantItem);
    }

    // Steps, separated by blanks: p+ / p- one page forward / back; aN scroll by N
    // records; tN set TopRecNo; iN set ItemIndex; rN / cN set rows / columns;
    // kDown, kRight, kPgDn, kEnd press that key.
    void paging_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("wantTop");
        QTest::addColumn<int>("wantItem");
        // Paging moves the top by one page and selects the new top: 0 + 9 = 9.
        QTest::newRow("next page selects its top") << 3 << 3 << 20 << "p+" << 9 << 9;
        // The second page step would reach 18, but 18 is past 20 - 9 = 11, so the top stops at 11.
        QTest::newRow("next page twice stops at the last page") << 3 << 3 << 20 << "p+ p+" << 11 << 11;
        // The top is already at 11, the highest possible. ItemIndex stays 0 because setting the
        // top does not select anything.
        QTest::newRow("next page on the last page does nothing") << 3 << 3 << 20 << "t11 p+" << 11 << 0;
        // 11 - 9 = 2, and the selection follows to 2.
        QTest::newRow("previous page from the last") << 3 << 3 << 20 << "t11 p-" << 2 << 2;
        QTest::newRow("previous page on the first does nothing") << 3 << 3 << 20 << "i4 p-" << 0 << 4;
        // Scrolling by records also selects the new top, as paging does.
        QTest::newRow("scroll 11 forward: 20 records, 3 x 3") << 3 << 3 << 20 << "a11" << 11 << 11;
        QTest::newRow("scroll 4 back: 5 records") << 3 << 3 << 5 << "a-4" << 0 << 0;
        // A 2 x 4 page holds 8, so 1000 - 8 = 992 is as far as scrolling goes.
        QTest::newRow("scroll far past the end") << 2 << 4 << 1000 << "a5000" << 992 << 992;
        // Selecting 15 first puts the top at 7. Scrolling back 15 would reach -8, which is clamped
        // to 0, and 0 is then selected.
        QTest::newRow("scroll back from a selection") << 3 << 3 << 20 << "i15 a-15" << 0 << 0;
        // The smallest top that keeps 15 visible puts it in the last cell: 15 - 9 + 1 = 7.
        QTest::newRow("selection after the page scrolls into view") << 3 << 3 << 20 << "i15" << 7 << 15;
        QTest::newRow("selection before the page scrolls into view") << 3 << 3 << 20 << "t11 i2" << 2 << 2;
        // Record 9 lies within 5 to 13, so the top is left alone.
        QTest::newRow("selection on the page keeps the top") << 3 << 3 << 20 << "t5 i9" << 5 << 9;
        // The selection is clamped to the last record, 19, which then needs the top to be 11.
        QTest::newRow("selection beyond the records") << 3 << 3 << 20 << "i25" << 11 << 19;
        QTest::newRow("negative selection") << 3 << 3 << 20 << "i-3" << 0 << 0;
        QTest::newRow("jump to picture 1: top -1") << 3 << 3 << 20 << "i0 t-1" << 0 << 0;
        // Three records fit on a 2 x 2 page, so the highest top is 0 and paging forward does
        // nothing.
        QTest::newRow("page of 2 x 2 over 3 records") << 2 << 2 << 3 << "p+" << 0 << 0;
        // Four rows make a page of 12, so the highest top falls to 20 - 12 = 8 and top 11 is
        // pulled back to it.
        QTest::newRow("more rows shrink the last page's top") << 3 << 3 << 20 << "t11 r4" << 8 << 0;
        // Each Down press adds a row of 3: 0, then 3, 6, 9. Record 9 is just past the page 0 to 8,
        // so the top moves to 9 - 9 + 1 = 1.
        QTest::newRow("arrow down moves a row") << 3 << 3 << 20 << "kDown kDown kDown" << 1 << 9;
        QTest::newRow("arrow right moves a record") << 3 << 3 << 20 << "kRight" << 0 << 1;
        // End selects 19, the last record, and Right cannot go further.
        QTest::newRow("arrow right stops at the last record") << 3 << 3 << 20 << "kEnd kRight" << 11 << 19;
        QTest::newRow("page down pages") << 3 << 3 << 20 << "kPgDn" << 9 << 9;
        // With no records, paging, selecting and key presses leave the top at 0 and the selection
        // at -1.
        QTest::newRow("no records") << 3 << 3 << 0 << "p+ i3 kDown" << 0 << -1;
    }
    void paging()
    {
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(int, count);
        QFETCH(QString, steps);
        TGridFixture f(rows, columns, count);
        // Steps are split on spaces. The first character picks the action and the rest is its
        // argument: "t11" means SetTopRecNo(11), and "p" + "+" means forward.
        for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString arg = step.mid(1);
            switch (step.at(0).toLatin1()) {
            case 'p': f.grid.AnimatePage(arg == QLatin1String("+")); break;
            case 'a': f.grid.Animate(arg.toInt(), 1); break;
            case 't': f.grid.SetTopRecNo(arg.toInt()); break;
            case 'i': f.grid.SetItemIndex(arg.toInt()); break;
            case 'r': f.grid.SetRowCount(arg.toInt()); break;
            case 'c': f.grid.SetColumnCount(arg.toInt()); break;
            case 'k': {
                const QHash<QString, Qt::Key> keys{{QStringLiteral("Down"), Qt::Key_Down},
                                                   {QStringLiteral("Right"), Qt::Key_Right},
                                                   {QStringLiteral("PgDn"), Qt::Key_PageDown},
                                                   {QStringLiteral("End"), Qt::Key_End}};
                // An unknown key name fails the row rather than sending an empty key.
                QVERIFY2(keys.contains(arg), qPrintable(step));
                QTest::keyClick(&f.grid, keys.value(arg));
                break;
            }
            default: QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
        QTEST(f.grid.TopRecNo(), "wantTop");
        QTEST(f.grid.ItemIndex(), "wantItem");
    }

    void cellTemplateLayout()
    {
        TGridFixture f(2, 2, 4, false);
        // Two columns and two rows over 300 x 400 give cells of 150 x 200.
        f.grid.resize(300, 400); // cells of 150 x 200
        QCOMPARE(f.grid.CellSize(), QSize(150, 200));
        QCOMPARE(f.grid.ControlRect(QStringLiteral("IcHomePicture")), QRectF(5, 5, 140, 170));
        QCOMPARE(f.grid.ControlRect(QStringLiteral("GridLayoutMiddle")), QRectF(0, 171, 150, 29));
        QCOMPARE(f.grid.ControlRect(QStringLiteral("Rectangle1")), QRectF(0, 171, 150, 29));
        QCOMPARE(f.grid.ControlRect(QStringLiteral("lblRecNo")), QRectF(2, 173, 143, 25));
        // Centred in what the docked strip leaves of the cell.
        QCOMPARE(f.grid.ControlRect(QStringLiteral("lblLoading")), QRectF(35, 75.5, 80, 20));
        QVERIFY(f.grid.ControlRect(QStringLiteral("nothing")).isNull());

        // The handler sees the same rectangles, and the cell at (0, 0).
        QHash<QString, QRectF> seen;
        // Replaces the fixture's handler. Only the first cell is checked here, so a record in
        // another cell would fail the CellRect comparison.
        f.grid.OnCustomDrawControl = [&seen](TwwLayoutGrid&, TLayoutGridDrawArgs& args) {
            seen.insert(args.Control.Name, args.Rect);
            QCOMPARE(args.CellRect, QRectF(0, 0, 150, 200));
        };
        f.Shot();
        // The hidden Rectangle1 counts too: the handler is expected to see every template control.
        QCOMPARE(seen.size(), TemplateSize);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QCOMPARE(it.value(), f.grid.ControlRect(it.key()));
    }

    void drawsExactlyTheVisibleRecords_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("full page") << 3 << 3 << 20 << 0 << 0 << 8;
        QTest::newRow("partial page") << 3 << 3 << 5 << 0 << 0 << 4;
        // A top of 15 is past the highest top of 11, so the last page draws records 11 to 19.
        QTest::newRow("last page") << 3 << 3 << 20 << 15 << 11 << 19;
        QTest::newRow("10000 records, middle") << 4 << 5 << 10000 << 4321 << 4321 << 4340;
        // 9995 is clamped to 10000 - 20 = 9980, so the page ends exactly at the last record.
        QTest::newRow("10000 records, last page") << 4 << 5 << 10000 << 9995 << 9980 << 9999;
        // A 1 x 1 page over two records draws only the record at the top.
        QTest::newRow("one cell") << 1 << 1 << 2 << 1 << 1 << 1;
    }
    void drawsExactlyTheVisibleRecords()
    {
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(int, count);
        QFETCH(int, top);
        QFETCH(int, first);
        QFETCH(int, last);
        TGridFixture f(rows, columns, count, false);
        f.grid.SetTopRecNo(top);
        const QImage shot = f.Shot();
        // No record outside the visible page may be drawn, not even a neighbour.
        QCOMPARE(f.DrawnRecords(), Range(first, last));
        for (int r = first; r <= last; ++r) {
            QCOMPARE(f.calls.value(r), TemplateSize);
            // r - first turns the record number into its position on the page. The picture there
            // must have the record's own colour, showing the cell landed in the right place.
            QVERIFY2(SameColor(f.PictureAt(shot, r - first), ColorFor(r)), qPrintable(QString::number(r)));
        }
    }

    void invalidateIndexRepaintsOnlyThatCell()
    {
        TGridFixture f(3, 3, 20);
        // Waits for the paint after showing, which draws the first page 0 to 8.
        QTRY_COMPARE(f.DrawnRecords(), Range(0, 8));
        f.calls.clear();

        // Giving record 4 a new generation makes any repaint of it visible in the colour check.
        f.generation[4] = 1;
        f.grid.InvalidateIndex(4);
        QTRY_COMPARE(f.calls.value(4), TemplateSize);
        f.grid.InvalidateIndex(15); // not on the page: nothing to paint
        // Allows time for any repaint that the off-page invalidation might wrongly queue.
        QTest::qWait(30);
        QCOMPARE(f.DrawnRecords(), std::set<int>{4});

        // A full grab after the invalidation should use the cached cells: only record 4 has calls,
        // and record 3 keeps its first colour.
        const QImage shot = f.Shot();
        QCOMPARE(f.DrawnRecords(), std::set<int>{4});
        QVERIFY(SameColor(f.PictureAt(shot, 4), ColorFor(4, 1)));
        QVERIFY(SameColor(f.PictureAt(shot, 3), ColorFor(3)));
        QVERIFY(!f.grid.IsCellCached(15));
    }

    void cellCache_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<std::set<int>>("redrawn"); // of the first page's records
        QTest::addColumn<int>("cached");
        // Repainting, or changing the selection, is expected to reuse all nine cached cells and
        // draw no record again.
        QTest::newRow("repaint") << "repaint" << std::set<int>{} << 9;
        QTest::newRow("select") << "select" << std::set<int>{} << 9;
        // The default cache has room beyond one page, so both pages stay cached: 9 + 9 = 18, and
        // page 0 needs no redraw.
        QTest::newRow("page away and back") << "away" << std::set<int>{} << 18;
        // A cache size of 0 keeps only the shown page, so returning to page 0 draws all nine
        // again.
        QTest::newRow("page away and back without spare cache") << "away-nocache" << Range(0, 8) << 9;
        // Only the invalidated record is drawn again; the other eight come from the cache.
        QTest::newRow("InvalidateIndex") << "invalidate" << std::set<int>{6} << 9;
        QTest::newRow("RefreshGrid") << "refresh" << Range(0, 8) << 9;
        QTest::newRow("ClearAll") << "clear" << Range(0, 8) << 9;
        // 330 wide makes cells 110 instead of 100, so every cached cell is stale and all nine are
        // drawn again.
        QTest::newRow("resize") << "resize" << Range(0, 8) << 9;
        // Changing the record count redraws the whole page even though the same records stay
        // visible.
        QTest::newRow("more records") << "count" << Range(0, 8) << 9;
    }
    void cellCache()
    {
        QFETCH(QString, action);
        QFETCH(std::set<int>, redrawn);
        TGridFixture f(3, 3, 20);
        f.Shot();
        QCOMPARE(f.grid.CachedCellCount(), 9);
        f.calls.clear();
        if (action == QLatin1String("select")) {
            f.grid.SetItemIndex(5);
        } else if (action.startsWith(QLatin1String("away"))) {
            if (action.endsWith(QLatin1String("nocache")))
                f.grid.SetCellCacheSize(0);
            f.grid.SetTopRecNo(9);
            f.Shot();
            f.grid.SetTopRecNo(0);
        } else if (action == QLatin1String("invalidate")) {
            f.grid.InvalidateIndex(6);
        } else if (action == QLatin1String("refresh")) {
            f.grid.RefreshGrid();
        } else if (action == QLatin1String("clear")) {
            f.grid.ClearAll();
        } else if (action == QLatin1String("resize")) {
            f.grid.resize(330, 300);
        } else if (action == QLatin1String("count")) {
            f.grid.SetRecordCount(21);
        }
        // The steps above only queue work. This grab paints now, so the cache can be counted right
        // after it.
        f.Shot();
        std::set<int> firstPage;
        // Paging away in the "away" actions draws records 9 to 17 too, so only records below 9 are
        // compared.
        for (int r : f.DrawnRecords())
            if (r < 9)
                firstPage.insert(r);
        QCOMPARE(firstPage, redrawn);
        QTEST(f.grid.CachedCellCount(), "cached");
        for (int r : firstPage)
            QCOMPARE(f.calls.value(r), TemplateSize);
    }

    void beginEndUpdateSuppressesWork()
    {
        TGridFixture f(3, 3, 20);
        QTRY_COMPARE(f.DrawnRecords(), Range(0, 8));
        f.calls.clear();

        // Updates nest: two BeginUpdate calls need two EndUpdate calls before the grid paints
        // again.
        f.grid.BeginUpdate();
        f.grid.BeginUpdate();
        f.grid.SetColumnCount(2); // new cell size: every cell must be drawn again
        f.grid.InvalidateIndex(1);
        f.grid.RefreshGrid();
        f.grid.SetTopRecNo(2);
        f.grid.update();
        // A forced grab while updating must not call the draw handler at all.
        f.Shot(); // a paint meanwhile draws nothing new
        QTest::qWait(30);
        f.grid.EndUpdate();
        QTest::qWait(30);
        // One EndUpdate of two leaves the grid still updating, so nothing has been drawn yet.
        QVERIFY(f.grid.IsUpdating());
        QCOMPARE(f.calls.size(), 0);

        f.grid.EndUpdate();
        QVERIFY(!f.grid.IsUpdating());
        // Two columns make a page of 3 x 2 = 6, and top 2 shows records 2 to 7. All the changes
        // queued while updating are drawn together.
        QTRY_COMPARE(f.DrawnRecords(), Range(2, 7));
        QTest::qWait(30);
        // Each record is drawn exactly once, with one call per control, even though several
        // changes each asked for a redraw.
        for (int r = 2; r <= 7; ++r)
            QCOMPARE(f.calls.value(r), TemplateSize); // once each
    }

    void mouseClickSelectsRecord_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        // -1 means the click hits an empty cell: nothing is selected, no click is reported and a
        // double click does nothing.
        QTest::addColumn<int>("wantRecord"); // -1: nothing selected or clicked
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("first cell") << 20 << 0 << 0 << 0 << 0 << false;
        QTest::newRow("middle of the page") << 20 << 0 << 1 << 2 << 5 << false;
        // Top 7 with row 2, column 1 gives 7 + 2 * 3 + 1 = 14.
        QTest::newRow("page further on") << 20 << 7 << 2 << 1 << 14 << false;
        // Five records fill cells 0 to 4, so row 2, column 0 (cell 6) is empty.
        QTest::newRow("empty cell of a partial page") << 5 << 0 << 2 << 0 << -1 << false;
        // Pages read from right to left: the first record is in the right-hand cell.
        QTest::newRow("right to left: first record on the right") << 20 << 0 << 0 << 2 << 0 << true;
        // Rows still run top to bottom, but each row runs right to left: row 1 holds 3, 4 and 5
        // from right to left, so its left-hand cell is 5.
        QTest::newRow("right to left: left-hand cell of row 2") << 20 << 0 << 1 << 0 << 5 << true;
        QTest::newRow("right to left: right-hand cell of a partial row") << 5 << 0 << 1 << 2 << 3 << true;
        // Row 1's left-hand cell would be record 5, but only records 0 to 4 exist.
        QTest::newRow("right to left: empty left-hand cell") << 5 << 0 << 1 << 0 << -1 << true;
    }
    void mouseClickSelectsRecord()
    {
        QFETCH(int, count);
        QFETCH(int, top);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, wantRecord);
        QFETCH(bool, rightToLeft);
        TGridFixture f(3, 3, count);
        f.grid.SetRightToLeft(rightToLeft);
        f.grid.SetTopRecNo(top);
        const QColor selection(0, 0, 255);
        f.grid.SetSelectionColor(selection);
        // -2 shows whether OnItemIndexChanged fired at all, as distinct from firing with any real
        // record number or -1.
        int selected = -2;
        f.grid.OnItemIndexChanged = [&selected](TwwLayoutGrid&, int recNo) { selected = recNo; };
        // Cells are 100 x 100, so the click lands in the middle of the cell at that row and
        // column.
        const QPoint cellOrigin(column * 100, row * 100);
        QTest::mouseClick(&f.grid, Qt::LeftButton, {}, cellOrigin + QPoint(50, 50));

        if (wantRecord < 0) {
            QCOMPARE(f.clicks, 0);
            QCOMPARE(f.grid.ItemIndex(), 0);
            QCOMPARE(selected, -2);
            bool doubleClicked = false;
            f.grid.OnDblClick = [&doubleClicked](TwwLayoutGrid&, int) { doubleClicked = true; };
            QTest::mouseDClick(&f.grid, Qt::LeftButton, {}, cellOrigin + QPoint(50, 50));
            QVERIFY(!doubleClicked);
            return;
        }
        QCOMPARE(f.grid.ItemIndex(), wantRecord);
        // Record 0 starts selected, so clicking it does not change the selection and sends no
        // change event.
        QCOMPARE(selected, wantRecord == 0 ? -2 : wantRecord); // record 0 was selected already
        QCOMPARE(f.clicks, 1);
        QCOMPARE(f.lastClicked, wantRecord);
        // The selected cell is framed; its neighbours' edges are not.
        const QImage shot = f.Shot();
        // One pixel inside the clicked cell's left edge should show the selection frame.
        QVERIFY(SameColor(shot.pixel(cellOrigin + QPoint(1, 50)), selection));
        // Tests one pixel inside the left edge of the neighbouring cell: the one to the right for
        // column 0, otherwise the one to the left.
        const QPoint other = cellOrigin.x() == 0 ? cellOrigin + QPoint(101, 50) : cellOrigin + QPoint(-99, 50);
        QVERIFY(!SameColor(shot.pixel(other), selection));

        int doubleClicked = -1;
        f.grid.OnDblClick = [&doubleClicked](TwwLayoutGrid&, int recNo) { doubleClicked = recNo; };
        QTest::mouseDClick(&f.grid, Qt::LeftButton, {}, cellOrigin + QPoint(50, 50));
        QCOMPARE(doubleClicked, wantRecord);
        // The arrow keys follow the eye: Right goes to the cell on the right.
        if (wantRecord == 0) {
            // With right to left, record 1 sits to the left of record 0, so Left is the key that
            // moves forward.
            QTest::keyClick(&f.grid, rightToLeft ? Qt::Key_Left : Qt::Key_Right);
            QCOMPARE(f.grid.ItemIndex(), 1);
            QVERIFY(SameColor(f.Shot().pixel(cellOrigin + QPoint(rightToLeft ? -99 : 101, 50)), selection));
        }
    }

    void wheelDoesNothing()
    {
        TGridFixture f(3, 3, 20);
        f.grid.SetTopRecNo(3);
        // Record 0 to 8 came from the first paint after showing, and 3 to 11 from the new top, so
        // waiting for 0 to 11 means both paints happened.
        QTRY_COMPARE(f.DrawnRecords(), Range(0, 11));
        f.calls.clear();
        f.topChanges = 0;
        // Small and large deltas in both directions must all leave the page, the selection and the
        // drawing unchanged.
        for (int delta : {-120, 120, -1200}) {
            QWheelEvent wheel(QPointF(150, 150), f.grid.mapToGlobal(QPointF(150, 150)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&f.grid, &wheel);
            QVERIFY(wheel.isAccepted()); // swallowed, not passed on to a parent
        }
        QTest::qWait(30);
        QCOMPARE(f.grid.TopRecNo(), 3);
        QCOMPARE(f.grid.ItemIndex(), 0);
        QCOMPARE(f.topChanges, 0);
        QCOMPARE(f.calls.size(), 0);
    }

    void animatePage_data()
    {
        QTest::addColumn<TLayoutGridTransition>("kind");
        QTest::newRow("slide") << TLayoutGridTransition::Slide;
        QTest::newRow("fade") << TLayoutGridTransition::Fade;
    }
    void animatePage()
    {
        QFETCH(TLayoutGridTransition, kind);
        TGridFixture f(3, 3, 30);
        f.grid.SetTransitionKind(kind);
        // Starting from TransitionDuration's value, which is expected to be 500.
        QCOMPARE(f.grid.TransitionDuration(), 500);
        int starts = 0;
        int topAtStart = -1;
        // Records the top as the start handler sees it, to check that the new position is already
        // in place when the transition starts.
        f.grid.OnTransitionStart = [&](TwwLayoutGrid& grid) {
            topAtStart = grid.TopRecNo();
            ++starts;
        };

        // A long transition: the position is new at once, the old page still shows.
        f.grid.SetTransitionDuration(10000);
        // OnTransitionStart fires once, and by then the top and selection have already moved to 9.
        f.grid.AnimatePage(true);
        QCOMPARE(starts, 1);
        QCOMPARE(topAtStart, 9);
        QVERIFY(f.grid.Animating());
        QCOMPARE(f.grid.TopRecNo(), 9);
        QCOMPARE(f.grid.ItemIndex(), 9);
        QImage shot = f.Shot();
        // While the transition runs, the screen still shows the old page: cell 4 has record 4's
        // colour, not 13's.
        QVERIFY(SameColor(f.PictureAt(shot, 4), ColorFor(4)));
        f.grid.StopTransition();
        QVERIFY(!f.grid.Animating());
        shot = f.Shot();
        // Stopping the transition ends it at once on the new page, so cell 4 shows 9 + 4 = 13.
        QVERIFY(SameColor(f.PictureAt(shot, 4), ColorFor(13)));

        // A short one ends after its duration, on the new page.
        f.grid.SetTransitionDuration(120);
        QElapsedTimer clock;
        clock.start();
        f.grid.AnimatePage(true);
        QCOMPARE(starts, 2);
        QVERIFY(f.grid.Animating());
        // Waits up to 5 seconds so that a busy machine does not fail the test. The next check
        // proves the transition did not end early.
        QTRY_VERIFY_WITH_TIMEOUT(!f.grid.Animating(), 5000);
        // 110 instead of 120 allows for the coarse timing of timers.
        QVERIFY2(clock.elapsed() >= 110, qPrintable(QString::number(clock.elapsed())));
        // The second page step goes from 9 to 18. With 30 records the highest top is 21, so 18 is
        // not clamped.
        QCOMPARE(f.grid.TopRecNo(), 18);
        shot = f.Shot();
        for (int k = 0; k < 9; ++k)
            QVERIFY2(SameColor(f.PictureAt(shot, k), ColorFor(18 + k)), qPrintable(QString::number(k)));

        // Without a transition the page changes at once.
        f.grid.SetTransitionKind(TLayoutGridTransition::None);
        // Going back from 18 gives 9 with no transition running, and the start handler is not
        // called.
        f.grid.AnimatePage(false);
        QVERIFY(!f.grid.Animating());
        QCOMPARE(starts, 2);
        QVERIFY(SameColor(f.PictureAt(f.Shot(), 0), ColorFor(9)));
    }

    void touch_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("wantTop");
        QTest::addColumn<int>("wantItem");
        QTest::addColumn<int>("wantClicks");
        // All rows start at top 9. A horizontal move of 150 pixels to the left pages forward to 18
        // and selects it.
        QTest::newRow("flick left: next page") << QPoint(250, 150) << QPoint(100, 160) << 18 << 18 << 0;
        QTest::newRow("flick right: previous page") << QPoint(50, 150) << QPoint(200, 140) << 0 << 0 << 0;
        // A vertical flick also pages: moving up by 100 goes to the next page, the same as a flick
        // to the left.
        QTest::newRow("flick up: next page") << QPoint(150, 250) << QPoint(150, 150) << 18 << 18 << 0;
        // A move of only 5 by 3 pixels counts as a tap. At (250, 50) it hits row 0, column 2,
        // which is 9 + 2 = 11; the top stays put and one click is reported.
        QTest::newRow("tap selects and clicks") << QPoint(250, 50) << QPoint(255, 53) << 9 << 11 << 1;
    }
    void touch()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        TGridFixture f(3, 3, 40);
        f.grid.SetTopRecNo(9);
        f.grid.SetItemIndex(9);
        QPointingDevice* device = QTest::createTouchDevice();
        QTest::touchEvent(&f.grid, device).press(0, from, &f.grid);
        // A move halfway between press and release, so the gesture has a path and not just two end
        // points.
        QTest::touchEvent(&f.grid, device).move(0, (from + to) / 2, &f.grid);
        QTest::touchEvent(&f.grid, device).release(0, to, &f.grid);
        QTEST(f.grid.TopRecNo(), "wantTop");
        QTEST(f.grid.ItemIndex(), "wantItem");
        QTEST(f.clicks, "wantClicks");
    }
};

FOLIANNE_TEST(TestLayoutGrid)
#include "tst_layoutgrid.moc"
