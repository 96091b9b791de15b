// The full view's keys: zoom, fit, one full-image pixel per screen pixel,
// panning or stepping with the arrows, paging, first and last picture,
// turning the view; the gallery's selection follows the picture shown; the
// largest zoom follows the full image's size.
#include "TestWindow.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace {

// Six pages, starting at the middle index 2, leave room to step both back and forward. Index 0 and
// index 5 are the limits that Home, End and the paging rows reach.
constexpr int PageCount = 6;
constexpr int StartPage = 2;

// "+", "kp-", "Shift+R", "PgDn", ...: the key and its modifiers.
std::pair<Qt::Key, Qt::KeyboardModifiers> KeyOf(const QString& name)
{
    // Names used in the data tables, mapped to a key and its modifiers. "+" is sent as Key_Plus
    // with Shift, and the "kp" names carry KeypadModifier so the keypad path is tested on its own.
    static const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {"+", {Qt::Key_Plus, Qt::ShiftModifier}},
        {"=", {Qt::Key_Equal, Qt::NoModifier}},
        {"-", {Qt::Key_Minus, Qt::NoModifier}},
        {"kp+", {Qt::Key_Plus, Qt::KeypadModifier}},
        {"kp-", {Qt::Key_Minus, Qt::KeypadModifier}},
        {"0", {Qt::Key_0, Qt::NoModifier}},
        {"1", {Qt::Key_1, Qt::NoModifier}},
        {"Left", {Qt::Key_Left, Qt::NoModifier}},
        {"Right", {Qt::Key_Right, Qt::NoModifier}},
        {"Up", {Qt::Key_Up, Qt::NoModifier}},
        {"Down", {Qt::Key_Down, Qt::NoModifier}},
        {"PgUp", {Qt::Key_PageUp, Qt::NoModifier}},
        {"PgDn", {Qt::Key_PageDown, Qt::NoModifier}},
        {"Home", {Qt::Key_Home, Qt::NoModifier}},
        {"End", {Qt::Key_End, Qt::NoModifier}},
        {"R", {Qt::Key_R, Qt::NoModifier}},
        {"Shift+R", {Qt::Key_R, Qt::ShiftModifier}},
        {"Ctrl+R", {Qt::Key_R, Qt::ControlModifier}},
    };
    // An unknown name maps to Key_unknown, which Press reports as false.
    return keys.value(name, {Qt::Key_unknown, Qt::NoModifier});
}

// Sends one key click to the full view, not to the form, and returns whether the form then became
// idle. For a name missing from the table it returns false without pressing anything.
bool Press(TMainForm& f, const QString& name)
{
    const auto [key, modifiers] = KeyOf(name);
    if (key == Qt::Key_unknown)
        return false;
    QTest::keyClick(Ctl<TImageViewerTarnix>(f, "FullImageNew"), key, modifiers);
    return WaitIdle(f);
}

// The picture's point at a viewport point, from the layout alone (upright view).
QPointF BitmapUnder(const TImageViewerTarnix& v, QPointF at)
{
    // Adding the scroll position turns a viewport point into a content point. Subtracting the
    // image's top-left gives the offset inside the drawn image, and dividing by the scale gives
    // bitmap pixels. For example, with at (100, 50), position (300, 0), bounds at (0, 0) and scale
    // 2, the result is (200, 25).
    return (at + v.ViewportPosition() - v.ImageBounds().topLeft()) / v.BitmapScale();
}

// Opens a document of PageCount pages and shows page StartPage in the full view.
bool OpenAtStart(TTestWindow& w)
{
    // Returns true only when the document opened with exactly PageCount pictures, the full view is
    // laid out, and page StartPage is current with its bitmap loaded.
    TMainForm& f = *w.form;
    w.Open(w.Serve("/book.json", w.images.Manifest(PageCount)));
    if (!f.IsDocumentOpen() || f.Document()->PictureCount() != PageCount)
        return false;
    // The gallery's tab, where the full view sits beside the grid.
    Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(f, "GalleryTabItem"));
    // Waits until the viewer is visible and its viewport is wider than 300 pixels, so later scale
    // and position checks work on a laid-out view.
    if (!QTest::qWaitFor([&f] { return Ctl<TImageViewerTarnix>(f, "FullImageNew")->isVisible() && Ctl<TImageViewerTarnix>(f, "FullImageNew")->ViewportSize().width() > 300; }))
        return false;
    // Selects the item, then calls the gallery's click handler, as a click on that item would.
    Ctl<TwwLayoutGrid>(f, "lgImages")->SetItemIndex(StartPage);
    Ctl<TGalleryPage>(f, "GalleryPage")->lgImagesClick();
    return WaitIdle(f) && f.Document()->CurrentPictureIndex() == StartPage && !Ctl<TImageViewerTarnix>(f, "FullImageNew")->Bitmap().isNull();
}

} // namespace

// Drives the full view with keys, buttons and the wheel, and checks scale, scroll position,
// rotation and the current picture against values computed from the view's own layout.
class TestFullViewKeys : public QObject {
    Q_OBJECT

private slots:
    void keys_data()
    {
        QTest::addColumn<QString>("before"); // keys pressed first, space-separated
        QTest::addColumn<QString>("key");
        QTest::addColumn<QSize>("full");     // the full image's size told to the page (0 x 0: none)
        QTest::addColumn<QString>("scale");  // same, fit, in, out, one, full (full width / bitmap width)
        QTest::addColumn<QPointF>("shift");  // the scroll position's move, in viewports
        QTest::addColumn<int>("index");      // current picture afterwards
        QTest::addColumn<int>("rotation");

        // An empty size means SetFullImageSize is not called for the row.
        const QSize none(0, 0);
        const QSize big(4200, 6000); // ten times the picture at screen height (420 x 600)
        const QPointF still(0, 0);
        // Rows give: keys pressed first, the key under test, the full size, the expected scale
        // kind, the scroll shift in viewports, the current index afterwards, and the rotation in
        // quarter turns.
        QTest::newRow("+ zooms in") << "" << "+" << none << "in" << still << 2 << 0;
        QTest::newRow("= zooms in") << "" << "=" << none << "in" << still << 2 << 0;
        QTest::newRow("keypad + zooms in") << "" << "kp+" << none << "in" << still << 2 << 0;
        QTest::newRow("- zooms out") << "1" << "-" << none << "out" << still << 2 << 0;
        QTest::newRow("keypad - zooms out") << "1" << "kp-" << none << "out" << still << 2 << 0;
        QTest::newRow("0 fits") << "+ + +" << "0" << none << "fit" << still << 2 << 0;
        QTest::newRow("1 without full size: bitmap 1:1") << "" << "1" << none << "one" << still << 2 << 0;
        QTest::newRow("1 with full size: full image 1:1") << "" << "1" << big << "full" << still << 2 << 0;
        // The same arrow key steps to another picture when the picture fits the view, and pans
        // when "1" with the big size has made it overflow.
        QTest::newRow("Right steps when it fits") << "" << "Right" << none << "fit" << still << 3 << 0;
        QTest::newRow("Left steps when it fits") << "" << "Left" << none << "fit" << still << 1 << 0;
        // Each arrow press pans by a tenth of the viewport along its axis.
        QTest::newRow("Right pans when wider") << "1" << "Right" << big << "same" << QPointF(0.1, 0) << 2 << 0;
        QTest::newRow("Left pans when wider") << "1 Right Right" << "Left" << big << "same" << QPointF(-0.1, 0) << 2 << 0;
        QTest::newRow("Down pans when taller") << "1" << "Down" << big << "same" << QPointF(0, 0.1) << 2 << 0;
        QTest::newRow("Up pans when taller") << "1 Down Down" << "Up" << big << "same" << QPointF(0, -0.1) << 2 << 0;
        QTest::newRow("Up does nothing when it fits") << "" << "Up" << none << "same" << still << 2 << 0;
        QTest::newRow("Page Down: next") << "" << "PgDn" << none << "fit" << still << 3 << 0;
        QTest::newRow("Page Up: previous") << "" << "PgUp" << none << "fit" << still << 1 << 0;
        QTest::newRow("Page Up twice") << "PgUp" << "PgUp" << none << "fit" << still << 0 << 0;
        // Home first makes index 0 current, so the next Page Up has nowhere to go and the index
        // stays 0.
        QTest::newRow("Page Up at the first stays") << "Home" << "PgUp" << none << "fit" << still << 0 << 0;
        QTest::newRow("Page Down at the last stays") << "End" << "PgDn" << none << "fit" << still << PageCount - 1 << 0;
        QTest::newRow("Home: first") << "" << "Home" << none << "fit" << still << 0 << 0;
        QTest::newRow("End: last") << "" << "End" << none << "fit" << still << PageCount - 1 << 0;
        QTest::newRow("R turns right") << "" << "R" << none << "same" << still << 2 << 1;
        QTest::newRow("Shift+R turns left") << "" << "Shift+R" << none << "same" << still << 2 << 3;
        QTest::newRow("R four times: upright") << "R R R" << "R" << none << "same" << still << 2 << 0;
        // Ctrl+R is not handled by the view, so the rotation stays 0.
        QTest::newRow("Ctrl+R is not the view's") << "" << "Ctrl+R" << none << "same" << still << 2 << 0;
        // A turned picture does not carry its rotation to the next page.
        QTest::newRow("a new picture starts upright") << "R" << "PgDn" << none << "fit" << still << 3 << 0;
    }
    // Presses the "before" keys, records the scale, the scroll position and the bitmap point under
    // the viewport's middle, then presses the key and compares the result with a value derived
    // from those baselines.
    void keys()
    {
        QFETCH(QString, before);
        QFETCH(QString, key);
        QFETCH(QSize, full);
        QFETCH(QString, scale);
        QFETCH(QPointF, shift);
        QFETCH(int, index);
        QFETCH(int, rotation);

        TTestWindow w;
        TMainForm& f = *w.form;
        QVERIFY(OpenAtStart(w));
        TImageViewerTarnix& v = *Ctl<TImageViewerTarnix>(f, "FullImageNew");
        QVERIFY(v.focusPolicy() & Qt::TabFocus && v.focusPolicy() & Qt::ClickFocus);
        // Only a non-empty size is passed to the page; the "none" rows leave the full size
        // unknown.
        if (!full.isEmpty())
            Ctl<TFullImagePage>(f, "FullImagePage")->SetFullImageSize(full);
        for (const QString& k : before.split(' ', Qt::SkipEmptyParts))
            QVERIFY2(Press(f, k), qPrintable(k));

        // Taken after the "before" keys, so every expectation is relative to the state just before
        // the key under test.
        const float s0 = v.BitmapScale();
        const QPointF p0 = v.ViewportPosition();
        const QPointF middle(v.ViewportSize().width() / 2.0, v.ViewportSize().height() / 2.0);
        const QPointF underMiddle = BitmapUnder(v, middle);
        QVERIFY(Press(f, key));

        QCOMPARE(f.Document()->CurrentPictureIndex(), index);
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->ItemIndex(), index); // the gallery's selection follows
        QCOMPARE(v.Rotation(), rotation);
        const QSize view = v.ViewportSize();
        const QSize turned = v.RotatedBitmapSize();
        // "same" keeps s0. For "fit" the value is capped at 1 and uses the rotated size: with a
        // 600 x 500 view and a 420 x 600 bitmap it is min(1, 1.43, 0.833) = 0.833. For "full" with
        // the big size and a 420-pixel-wide bitmap it is 4200 / 420 = 10.
        float expected = s0;
        if (scale == "fit")
            expected = float(qMin(1.0, qMin(view.width() / double(turned.width()), view.height() / double(turned.height()))));
        else if (scale == "in")
            expected = TImageViewerTarnix::WheelStepScale(s0, 1);
        else if (scale == "out")
            expected = TImageViewerTarnix::WheelStepScale(s0, -1);
        else if (scale == "one")
            expected = 1.0f;
        else if (scale == "full")
            expected = float(full.width()) / v.Bitmap().width();
        QVERIFY2(qAbs(v.BitmapScale() - expected) < 1e-4f,
                 qPrintable(QStringLiteral("scale %1, expected %2").arg(v.BitmapScale()).arg(expected)));
        // At that scale, the drawn image is as wide as the full image, within half a pixel.
        if (scale == "full") // one full-image pixel per screen pixel
            QVERIFY(qAbs(v.ImageBounds().width() - full.width()) < 0.5);
        // The scroll position must move by the row's shift times the viewport, within one pixel.
        // For example, 0.1 of an 800-pixel-wide view is 80 pixels.
        if (scale == "same") {
            const QPointF want = p0 + QPointF(shift.x() * view.width(), shift.y() * view.height());
            QVERIFY2(qAbs(v.ViewportPosition().x() - want.x()) <= 1 && qAbs(v.ViewportPosition().y() - want.y()) <= 1,
                     qPrintable(QStringLiteral("at %1,%2").arg(v.ViewportPosition().x()).arg(v.ViewportPosition().y())));
        }
        // Zoom keys keep the point at the middle where it was, along each way the picture overflows.
        if (scale == "in" || scale == "out" || scale == "one" || scale == "full") {
            // The change in the bitmap point under the middle, times the new scale, is its drift
            // in screen pixels. It is checked only along an axis whose scroll bar has a range,
            // since with no range the position cannot be chosen.
            const QPointF moved = (BitmapUnder(v, middle) - underMiddle) * v.BitmapScale();
            if (v.horizontalScrollBar()->maximum() > v.horizontalScrollBar()->minimum())
                QVERIFY2(qAbs(moved.x()) <= 1, qPrintable(QString::number(moved.x())));
            if (v.verticalScrollBar()->maximum() > v.verticalScrollBar()->minimum())
                QVERIFY2(qAbs(moved.y()) <= 1, qPrintable(QString::number(moved.y())));
        }
    }

    // Steps from StartPage 2, one letter each. Previous clamps at 0, so "ppp" gives 1, 0, 0.
    void selectionFollowsSteps_data()
    {
        QTest::addColumn<QString>("steps"); // n: next, p: previous
        QTest::addColumn<QList<int>>("expected");

        QTest::newRow("next") << "n" << QList<int>{3};
        QTest::newRow("previous") << "p" << QList<int>{1};
        QTest::newRow("next, next, previous") << "nnp" << QList<int>{3, 4, 3};
        QTest::newRow("back to the first and past it") << "ppp" << QList<int>{1, 0, 0};
    }
    // After every step, the grid's selected item must equal the current picture, and the sequence
    // of selections must match the expected one.
    void selectionFollowsSteps()
    {
        QFETCH(QString, steps);
        QFETCH(QList<int>, expected);

        TTestWindow w;
        TMainForm& f = *w.form;
        QVERIFY(OpenAtStart(w));
        QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->ItemIndex(), StartPage);
        QList<int> seen;
        for (const QChar step : steps) {
            step == 'n' ? Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click() : Ctl<QToolButton>(f, "SpeedButton_ImgPrev")->click();
            QVERIFY(WaitIdle(f));
            QCOMPARE(Ctl<TwwLayoutGrid>(f, "lgImages")->ItemIndex(), f.Document()->CurrentPictureIndex());
            seen << Ctl<TwwLayoutGrid>(f, "lgImages")->ItemIndex();
        }
        QCOMPARE(seen, expected);
    }

    // The expected maximum is the larger of 10 and four times the full width over the
    // 420-pixel-wide bitmap: 840 gives 8, so 10 stays, 4200 gives 40, and 12600 gives 120.
    void maxScaleFollowsFullSize_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<float>("expected");

        QTest::newRow("unknown") << QSize(0, 0) << 10.0f;
        QTest::newRow("twice the picture: the default still") << QSize(840, 1200) << 10.0f;
        QTest::newRow("ten times: 4 screen pixels per image pixel") << QSize(4200, 6000) << 40.0f;
        QTest::newRow("thirty times") << QSize(12600, 18000) << 120.0f;
    }
    // Checks the maximum scale the view derives from the full size, that a larger scale is clamped
    // to it, and that moving to the next picture resets both.
    void maxScaleFollowsFullSize()
    {
        QFETCH(QSize, full);
        QFETCH(float, expected);

        TTestWindow w;
        TMainForm& f = *w.form;
        QVERIFY(OpenAtStart(w));
        TImageViewerTarnix& v = *Ctl<TImageViewerTarnix>(f, "FullImageNew");
        Ctl<TFullImagePage>(f, "FullImagePage")->SetFullImageSize(full);
        QCOMPARE(v.MaxScale(), expected);
        // An empty size is kept as a null QSize, not as 0 x 0.
        QCOMPARE(v.FullImageSize(), full.isEmpty() ? QSize() : full);
        // Asking for 1000 must be clamped to the maximum computed above.
        v.SetBitmapScale(1000.0f);
        QCOMPARE(v.BitmapScale(), expected);
        // Another picture: its full size is not known yet.
        Ctl<QToolButton>(f, "SpeedButton_ImgNext")->click();
        QVERIFY(WaitIdle(f));
        // The next picture's full size is not known yet, so the maximum falls back to
        // MaxBitmapScale.
        QCOMPARE(v.MaxScale(), TImageViewerTarnix::MaxBitmapScale);
        QCOMPARE(v.FullImageSize(), QSize());
    }

    // Pointer positions are fractions of the viewport, and 120 is one wheel notch.
    void wheelZoomsAtPointer_data()
    {
        QTest::addColumn<QPointF>("pointer"); // in viewports
        QTest::addColumn<int>("delta");

        QTest::newRow("in, near the top-left") << QPointF(0.1, 0.1) << 120;
        QTest::newRow("in, near the bottom-right") << QPointF(0.9, 0.85) << 120;
        QTest::newRow("out, left") << QPointF(0.2, 0.6) << -120;
        QTest::newRow("in two notches, right") << QPointF(0.8, 0.3) << 240;
    }
    // Zooms with the wheel at a pointer position and checks both the new scale and that the bitmap
    // point under the pointer stays put.
    void wheelZoomsAtPointer()
    {
        QFETCH(QPointF, pointer);
        QFETCH(int, delta);

        TTestWindow w;
        TMainForm& f = *w.form;
        QVERIFY(OpenAtStart(w));
        TImageViewerTarnix& v = *Ctl<TImageViewerTarnix>(f, "FullImageNew");
        Ctl<TFullImagePage>(f, "FullImagePage")->SetFullImageSize(QSize(4200, 6000));
        // Pressing "1" with the 4200 x 6000 full size makes the picture overflow both ways, so the
        // anchor can be held along both axes.
        QVERIFY(Press(f, "1")); // the picture overflows the view both ways
        const QSize view = v.ViewportSize();
        const QPointF at(pointer.x() * view.width(), pointer.y() * view.height());
        const QPointF under = BitmapUnder(v, at);
        const float s0 = v.BitmapScale();
        // The vertical angle delta carries the notches and the pixel delta stays zero. The event
        // is sent to the viewport at the pointer's local and global positions.
        QWheelEvent event(at, v.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(v.viewport(), &event);
        // A delta of 240 means two notches, so the expected scale is WheelStepScale(s0, 2).
        QCOMPARE(v.BitmapScale(), TImageViewerTarnix::WheelStepScale(s0, delta / 120.0));
        // The drift is measured in screen pixels and must be at most one along each axis.
        const QPointF moved = (BitmapUnder(v, at) - under) * v.BitmapScale();
        QVERIFY2(qAbs(moved.x()) <= 1 && qAbs(moved.y()) <= 1,
                 qPrintable(QStringLiteral("moved %1, %2").arg(moved.x()).arg(moved.y())));
    }
};

FOLIANNE_TEST(TestFullViewKeys)
#include "tst_fullviewkeys.moc"
