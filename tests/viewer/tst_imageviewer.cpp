// The zoomable image viewer: scale arithmetic, layout, wheel zoom and its hook,
// best fit, data binding and what actually gets painted.
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"

#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Every expected rectangle in the data tables is worked out from this 500 x 400 viewport. For
// example, a 300 x 200 bitmap at scale 1 is centred at (500 - 300) / 2 = 100 and (400 - 200) / 2 =
// 100.
const QSize ViewSize(500, 400);

// A shown viewer whose viewport is exactly `view` while no scroll bar shows.
std::unique_ptr<TImageViewerTarnix> MakeViewer(QSize view = ViewSize)
{
    auto viewer = std::make_unique<TImageViewerTarnix>();
    // The frame is counted once on each side. The widget is therefore made larger than `view` by
    // twice the frame width, so that the viewport inside the frame comes out exactly `view` while
    // no scroll bar takes space.
    const int frame = 2 * viewer->frameWidth();
    viewer->resize(view + QSize(frame, frame));
    // The tests read scroll bar visibility, the viewport size left by the bars, and grabbed
    // pixels. All of these are taken from this shown widget.
    viewer->show();
    return viewer;
}

QImage Filled(int w, int h, const QColor& color = Qt::red)
{
    // Premultiplied ARGB keeps an alpha channel, so a fill colour with alpha, as in
    // bitmapReplacement, is stored with it.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Squares of `block` pixels, each of its own clearly different colour.
QColor BlockColor(int bx, int by)
{
    // Hue steps of 67 per block column and 131 per block row, wrapped at 360, give neighbours
    // distinct hues. For example, block (0,0) is hue 0, (1,0) is 67, (0,1) is 131 and (1,1) is
    // 198. Full saturation and value keep them far apart.
    return QColor::fromHsv((bx * 67 + by * 131) % 360, 255, 255);
}
QImage Blocks(QSize size, int block)
{
    // An opaque format, so the colours painted here are compared against grabbed screen pixels
    // without alpha getting in the way.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // Each loop runs while a block's start lies inside the image, so a partial block at the right
    // or bottom edge is still drawn. For example, 1000 wide with block 400 gives columns 0, 1 and
    // 2, and the last is clipped at 1000.
    for (int by = 0; by * block < size.height(); ++by)
        for (int bx = 0; bx * block < size.width(); ++bx)
            painter.fillRect(bx * block, by * block, block, block, BlockColor(bx, by));
    return image;
}

bool SameColor(QRgb a, const QColor& b, int tolerance = 12)
{
    // Only red, green and blue are compared; alpha is ignored. The default tolerance of 12 per
    // channel absorbs smoothing, and callers pass 0 where the pixel must match exactly.
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance
        && qAbs(qBlue(a) - b.blue()) <= tolerance;
}

bool BarShown(const TImageViewerTarnix& viewer, const QScrollBar* bar)
{
    // Visibility relative to the viewer itself, so the answer reflects only whether the viewer's
    // layout turned the bar on.
    return bar->isVisibleTo(&viewer);
}

void SendWheel(TImageViewerTarnix& viewer, int delta)
{
    // The viewport centre in viewport coordinates, e.g. 250, 200 when no scroll bar shows.
    const QPointF pos(viewer.viewport()->width() / 2.0, viewer.viewport()->height() / 2.0);
    // Only the vertical angle delta is set and the pixel delta is empty. 120 is one wheel notch,
    // so a delta of 60 is half a notch and -240 is two notches down.
    QWheelEvent event(pos, viewer.viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent to the viewport rather than to the viewer, since the scroll area's viewport is the
    // widget that receives mouse input.
    QCoreApplication::sendEvent(viewer.viewport(), &event);
}

void SendMouse(TImageViewerTarnix& viewer, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    // The triggering button is Left only for a press. Moves carry no triggering button, and the
    // held buttons travel in `buttons`, which is what the drag hook checks.
    QMouseEvent event(type, pos, viewer.viewport()->mapToGlobal(pos),
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer.viewport(), &event);
}

void SendWheelAt(TImageViewerTarnix& viewer, QPointF pos, int delta)
{
    // Same event as SendWheel but at a chosen viewport point, for the zoom-at-pointer tests where
    // the point under the pointer matters.
    QWheelEvent event(pos, viewer.viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewer.viewport(), &event);
}

// The bitmap point under a viewport point, worked out by hand from the
// layout: content point, then the turned image, then back to the bitmap.
QPointF BitmapUnder(const TImageViewerTarnix& viewer, QPointF viewportPoint)
{
    // The viewport point plus the scroll position gives a content point. Subtracting the image's
    // top-left and dividing by the scale gives pixels in the turned bitmap. For example, viewport
    // 250, 200 at position 700, 500 with the image at 0, 0 and scale 1 gives 950, 700.
    const QPointF turned = (viewportPoint + viewer.ViewportPosition() - viewer.ImageBounds().topLeft()) / viewer.BitmapScale();
    const qreal w = viewer.Bitmap().width();
    const qreal h = viewer.Bitmap().height();
    // Undoes the quarter turns. For rotation 1 (one clockwise turn) and a bitmap height of 1600,
    // turned point (100, 50) comes from bitmap point (50, 1500). Rotation 3 mirrors this using the
    // width.
    switch (viewer.Rotation()) {
    case 1: return QPointF(turned.y(), h - turned.x());
    case 2: return QPointF(w - turned.x(), h - turned.y());
    case 3: return QPointF(w - turned.y(), turned.x());
    default: return turned;
    }
}

QPointF Middle(const TImageViewerTarnix& viewer)
{
    // Middle of the viewport that the scroll bars leave, which is smaller than 500 x 400 once a
    // bar shows.
    return QPointF(viewer.ViewportSize().width() / 2.0, viewer.ViewportSize().height() / 2.0);
}

bool Near(double a, double b, double eps = 1e-5)
{
    // An absolute difference. The default of 1e-5 suits float scales compared as doubles, and
    // callers widen it for pixel geometry.
    return std::fabs(a - b) <= eps;
}

} // namespace

// Each test builds its own viewer through MakeViewer, so no viewer state carries over between
// rows.
class TestImageViewer : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString pngPath;
    QString textPath;

private slots:
    // setData_data reads pngPath and textPath, so these files must exist before any data function
    // runs. QtTest runs initTestCase first.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        pngPath = dir.filePath("page.png");
        // A 12 x 34 PNG. The "image file name" row expects exactly this size back from SetData.
        QVERIFY(Filled(12, 34, Qt::blue).save(pngPath));
        // A file with a .png name but text content, so loading by name has to fail even though the
        // suffix looks right.
        textPath = dir.filePath("notes.png");
        QFile text(textPath);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is not an image");
    }

    void scaleClampAndTolerance_data()
    {
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("expected");
        QTest::addColumn<bool>("viaProperty");

        // NaN and infinity rows check that values which are not ordinary numbers neither corrupt
        // the scale nor escape the clamp.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("zero clamps to minimum") << 1.0f << 0.0f << 0.01f << false;
        QTest::newRow("negative clamps to minimum") << 1.0f << -3.0f << 0.01f << false;
        QTest::newRow("above maximum") << 1.0f << 25.0f << 10.0f << false;
        QTest::newRow("infinity") << 1.0f << inf << 10.0f << false;
        // NaN leaves the scale at the start value of 0.5.
        QTest::newRow("NaN ignored") << 0.5f << nan << 0.5f << false;
        // These two rows move by under 0.0001 and the scale stays at its start value. In the
        // "beyond tolerance" row, 1.0002 differs by 0.0002 and is taken as given.
        QTest::newRow("within tolerance of 1") << 1.0f << 1.00005f << 1.0f << false;
        QTest::newRow("within tolerance of 0.5") << 0.5f << 0.49992f << 0.5f << false;
        QTest::newRow("beyond tolerance") << 1.0f << 1.0002f << 1.0002f << false;
        // Set through Qt's property system with a double, as a stored form value would be.
        // setProperty returns true only when the property exists and accepts the value.
        QTest::newRow("saved form value") << 1.0f << 0.92f << 0.92f << true;
        QTest::newRow("saved form value clamped") << 1.0f << 40.0f << 10.0f << true;
    }
    void scaleClampAndTolerance()
    {
        QFETCH(float, start);
        QFETCH(float, value);
        QFETCH(float, expected);
        QFETCH(bool, viaProperty);

        auto viewer = MakeViewer();
        // A bitmap is set first so that ImageBounds can show the scale taking effect.
        viewer->SetBitmap(Filled(200, 100));
        // The start value is the base that the NaN and tolerance rows measure against.
        viewer->SetBitmapScale(start);
        if (viaProperty)
            QVERIFY(viewer->setProperty("BitmapScale", double(value)));
        else
            viewer->SetBitmapScale(value);
        QCOMPARE(viewer->BitmapScale(), expected);
        // The image bounds follow the scale. For example, 200 x 0.92 = 184 wide and 100 x 0.92 =
        // 92 high.
        QVERIFY(Near(viewer->ImageBounds().width(), 200.0 * expected, 1e-3));
        QVERIFY(Near(viewer->ImageBounds().height(), 100.0 * expected, 1e-3));
        // The scale counts as stored only when it is more than 0.0001 away from 1. So the 0.92 row
        // is stored, and the rows that end at 1.0 are not.
        QCOMPARE(viewer->IsBitmapScaleStored(), std::fabs(expected - 1.0f) > 0.0001f);
    }

    // Placement in a 500 x 400 viewport: centring with halves rounded to even,
    // content reaching back to the origin, scroll ranges of an oversize image.
    void layout_data()
    {
        QTest::addColumn<QSize>("bitmap");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QRectF>("image");
        QTest::addColumn<QRectF>("content");

        // Centred by (500 - 300) / 2 = 100 and (400 - 200) / 2 = 100. The content reaches from the
        // origin to the image's far corner, which gives 400 x 300.
        QTest::newRow("small, centred") << QSize(300, 200) << 1.0f << QRectF(100, 100, 300, 200)
                                        << QRectF(0, 0, 400, 300);
        // (500 - 301) / 2 = 99.5 rounds to even 100, and (400 - 203) / 2 = 98.5 rounds to even 98.
        // The content is then 401 x 301.
        QTest::newRow("halves to even, down") << QSize(301, 203) << 1.0f << QRectF(100, 98, 301, 203)
                                              << QRectF(0, 0, 401, 301);
        // (500 - 299) / 2 = 100.5 rounds to 100, and (400 - 201) / 2 = 99.5 rounds to 100. The
        // content is 399 x 301.
        QTest::newRow("halves to even, up") << QSize(299, 201) << 1.0f << QRectF(100, 100, 299, 201)
                                            << QRectF(0, 0, 399, 301);
        // 2000 x 1000 at 0.25 is 500 x 250. That fills the width at x 0 and is centred at (400 -
        // 250) / 2 = 75.
        QTest::newRow("landscape at a quarter") << QSize(2000, 1000) << 0.25f << QRectF(0, 75, 500, 250)
                                                << QRectF(0, 0, 500, 325);
        // 100 x 50 at 3 is 300 x 150, at 100 and 125. Enlarged images centre the same way.
        QTest::newRow("small, enlarged") << QSize(100, 50) << 3.0f << QRectF(100, 125, 300, 150)
                                         << QRectF(0, 0, 400, 275);
        // Larger than the viewport on both axes, so the image starts at the origin and the content
        // is the image itself.
        QTest::newRow("oversize") << QSize(1000, 800) << 1.0f << QRectF(0, 0, 1000, 800)
                                  << QRectF(0, 0, 1000, 800);
        // With no bitmap no image rectangle is compared, and the content falls back to the
        // viewport size.
        QTest::newRow("empty bitmap") << QSize(0, 0) << 1.0f << QRectF() << QRectF(0, 0, 500, 400);
    }
    void layout()
    {
        QFETCH(QSize, bitmap);
        QFETCH(float, scale);
        QFETCH(QRectF, image);
        QFETCH(QRectF, content);

        auto viewer = MakeViewer();
        // The scale is set before the bitmap, so the bitmap arrives at a scale other than 1.
        // SetBitmap keeps the scale, as bitmapReplacement also checks.
        viewer->SetBitmapScale(scale);
        viewer->SetBitmap(bitmap.isEmpty() ? QImage() : Filled(bitmap.width(), bitmap.height()));
        // Read after SetBitmap, because scroll bars shown for an oversize image shrink the
        // viewport.
        const QSize view = viewer->ViewportSize();
        if (!bitmap.isEmpty())
            QCOMPARE(viewer->ImageBounds(), image);
        QCOMPARE(viewer->ContentBounds(), content);
        // The background covers both the content and the whole viewport, so a small image still
        // gets a viewport-sized background.
        QCOMPARE(viewer->BackgroundBounds(), content.united(QRectF(QPointF(0, 0), QSizeF(view))));

        // Scroll ranges cover exactly the content outside the viewport, and the
        // scroll bars (with the viewport they leave) follow them.
        const int hmax = qMax(0, qRound(content.right()) - view.width());
        // For example, in the "landscape at a quarter" row the content of 500 x 325 fits in 500 x
        // 400, so both maxima are 0 and neither bar shows.
        const int vmax = qMax(0, qRound(content.bottom()) - view.height());
        QCOMPARE(viewer->horizontalScrollBar()->maximum(), hmax);
        QCOMPARE(viewer->verticalScrollBar()->maximum(), vmax);
        QCOMPARE(BarShown(*viewer, viewer->horizontalScrollBar()), hmax > 0);
        QCOMPARE(BarShown(*viewer, viewer->verticalScrollBar()), vmax > 0);
        // A visible bar takes its own thickness out of the viewport, which is why the oversize
        // row's ranges use the reduced view.
        QCOMPARE(view.width(), ViewSize.width() - (vmax > 0 ? viewer->verticalScrollBar()->width() : 0));
        QCOMPARE(view.height(), ViewSize.height() - (hmax > 0 ? viewer->horizontalScrollBar()->height() : 0));
    }

    // A wide image brings up the horizontal bar; the image is centred in the
    // height the bar leaves.
    void centresInViewportLeftByScrollBar()
    {
        auto viewer = MakeViewer();
        // 1000 pixels wide forces the horizontal bar, while 101 high still fits, so no vertical
        // bar appears.
        viewer->SetBitmap(Filled(1000, 101));
        QVERIFY(BarShown(*viewer, viewer->horizontalScrollBar()));
        const int height = ViewSize.height() - viewer->horizontalScrollBar()->height();
        QCOMPARE(viewer->ViewportSize(), QSize(500, height));
        // std::nearbyint uses the default round-half-to-even mode. This matches the layout rows,
        // so the image is centred in the height left below the bar rather than in the full 400.
        QCOMPARE(viewer->ImageBounds(), QRectF(0, std::nearbyint((height - 101) / 2.0), 1000, 101));
    }

    void resizeRecentres()
    {
        auto viewer = MakeViewer();
        viewer->SetBitmap(Filled(300, 200));
        QCOMPARE(viewer->ImageBounds().topLeft(), QPointF(100, 100));
        // Growing the widget by 200 each way makes a 700 x 600 viewport. The image moves to (700 -
        // 300) / 2 = 200 and (600 - 200) / 2 = 200.
        viewer->resize(viewer->size() + QSize(200, 200));
        QCOMPARE(viewer->ImageBounds().topLeft(), QPointF(200, 200));
    }

    void bestFit_data()
    {
        QTest::addColumn<QSize>("bitmap");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("expected");
        QTest::addColumn<QRectF>("image");

        // min(500 / 2000, 400 / 1000) = 0.25, which gives 500 x 250 centred at y 75. The fit is
        // measured against the viewport without bars.
        QTest::newRow("landscape, scroll bars showing") << QSize(2000, 1000) << 1.0f << 0.25f
                                                        << QRectF(0, 75, 500, 250);
        // min(500 / 1000, 400 / 2000) = 0.2, which gives 200 x 400 centred at x 150.
        QTest::newRow("portrait, scroll bars showing") << QSize(1000, 2000) << 1.0f << 0.2f
                                                       << QRectF(150, 0, 200, 400);
        QTest::newRow("oversize, zoomed out") << QSize(2000, 1000) << 0.05f << 0.25f << QRectF(0, 75, 500, 250);
        // BestFit does not enlarge. A bitmap that already fits goes to scale 1, even from a
        // zoomed-in start, as the next two rows show.
        QTest::newRow("small stays at 1") << QSize(300, 200) << 1.0f << 1.0f << QRectF(100, 100, 300, 200);
        QTest::newRow("small, zoomed in") << QSize(300, 200) << 3.0f << 1.0f << QRectF(100, 100, 300, 200);
        QTest::newRow("exact fit") << QSize(500, 400) << 2.0f << 1.0f << QRectF(0, 0, 500, 400);
        // With no bitmap BestFit still sets the scale to 1, and the row's null rectangle skips the
        // bounds check.
        QTest::newRow("empty bitmap") << QSize(0, 0) << 2.0f << 1.0f << QRectF();
    }
    void bestFit()
    {
        QFETCH(QSize, bitmap);
        QFETCH(float, start);
        QFETCH(float, expected);
        QFETCH(QRectF, image);

        auto viewer = MakeViewer();
        viewer->SetBitmap(bitmap.isEmpty() ? QImage() : Filled(bitmap.width(), bitmap.height()));
        // The scale is set after the bitmap so that BestFit has to replace a scale that is already
        // in effect.
        viewer->SetBitmapScale(start);
        viewer->BestFit();
        QVERIFY2(Near(viewer->BitmapScale(), expected, 1e-6), qPrintable(QString::number(viewer->BitmapScale())));
        // After fitting, both bars are gone and the viewport is the full 500 x 400.
        QVERIFY(!BarShown(*viewer, viewer->horizontalScrollBar()));
        QVERIFY(!BarShown(*viewer, viewer->verticalScrollBar()));
        QCOMPARE(viewer->ViewportSize(), ViewSize);
        if (!image.isNull()) {
            const QRectF got = viewer->ImageBounds();
            QVERIFY2(Near(got.x(), image.x(), 1e-3) && Near(got.y(), image.y(), 1e-3)
                         && Near(got.width(), image.width(), 1e-3) && Near(got.height(), image.height(), 1e-3),
                     qPrintable(QStringLiteral("%1,%2 %3x%4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
        }
    }

    // A real wheel event: the scale steps by s + 0.04 k + s k / 10, clamped, and
    // the hook runs once the new scale is in place, with the scale before it.
    void wheelZoom_data()
    {
        QTest::addColumn<float>("start");
        QTest::addColumn<int>("delta");
        QTest::addColumn<float>("expected");

        // With k = delta / 120: 1 + 0.04 + 0.1 = 1.14. Going down: 1 - 0.04 - 0.1 = 0.86.
        QTest::newRow("1, notch up") << 1.0f << 120 << 1.14f;
        QTest::newRow("1, notch down") << 1.0f << -120 << 0.86f;
        // 0.5 + 0.04 + 0.05 = 0.59, and 0.5 - 0.04 - 0.05 = 0.41.
        QTest::newRow("0.5, notch up") << 0.5f << 120 << 0.59f;
        QTest::newRow("0.5, notch down") << 0.5f << -120 << 0.41f;
        // Two notches: 1 + 0.08 + 0.2 = 1.28. Half a notch: 1 + 0.02 + 0.05 = 1.07.
        QTest::newRow("1, two notches up") << 1.0f << 240 << 1.28f;
        QTest::newRow("1, half notch up") << 1.0f << 60 << 1.07f;
        // At 10 the next step would exceed the maximum, so the scale stays at 10.
        QTest::newRow("at maximum, up") << 10.0f << 120 << 10.0f;
        // 0.02 - 0.04 - 0.002 = -0.022, which clamps up to the minimum of 0.01.
        QTest::newRow("near minimum, down") << 0.02f << -120 << 0.01f;
    }
    void wheelZoom()
    {
        QFETCH(float, start);
        QFETCH(int, delta);
        QFETCH(float, expected);

        auto viewer = MakeViewer();
        viewer->SetBitmap(Filled(200, 100));
        viewer->SetBitmapScale(start);
        int calls = 0;
        TViewerMouseWheelArgs seen;
        qreal widthSeen = -1;
        // The hook runs after the scale change, so it can compare the scale before and after the
        // step.
        viewer->OnMouseWheel = [&](TImageViewerTarnix& sender, TViewerMouseWheelArgs& args) {
            ++calls;
            seen = args;
            QCOMPARE(&sender, viewer.get());
            // By the time the hook runs, the new scale is already in effect.
            QCOMPARE(sender.BitmapScale(), args.ScaleAfter);
            // The image bounds are already laid out again at the new scale when the hook runs. For
            // example, 200 x 1.14 = 228.
            widthSeen = sender.ImageBounds().width();
        };
        SendWheel(*viewer, delta);
        QCOMPARE(calls, 1);
        QVERIFY2(Near(viewer->BitmapScale(), expected), qPrintable(QString::number(viewer->BitmapScale())));
        QCOMPARE(seen.ScaleBefore, start);
        QCOMPARE(seen.ScaleAfter, viewer->BitmapScale());
        QCOMPARE(seen.WheelDelta, delta);
        // After a zoom the hook is entered with Handled already true.
        QVERIFY(seen.Handled);
        QVERIFY(Near(widthSeen, 200.0 * viewer->BitmapScale(), 1e-3));
    }

    // Who gets the wheel: zoom, scrolling, the hook's say, or nobody.
    void wheelRouting_data()
    {
        QTest::addColumn<bool>("mouseScaling");
        QTest::addColumn<bool>("disableWheel");
        QTest::addColumn<bool>("hookHandles");
        QTest::addColumn<bool>("zooms");
        QTest::addColumn<bool>("scrolls");

        QTest::newRow("zooms, does not scroll") << true << false << false << true << false;
        QTest::newRow("no scaling: scrolls") << false << false << false << false << true;
        QTest::newRow("no scaling, hook handles") << false << false << true << false << false;
        QTest::newRow("wheel disabled") << true << true << false << false << false;
    }
    void wheelRouting()
    {
        QFETCH(bool, mouseScaling);
        QFETCH(bool, disableWheel);
        QFETCH(bool, hookHandles);
        QFETCH(bool, zooms);
        QFETCH(bool, scrolls);

        auto viewer = MakeViewer();
        // 1000 x 2000 at 0.5 is 500 x 1000, taller than the viewport, so a wheel that is not taken
        // for zoom can scroll down.
        viewer->SetBitmap(Filled(1000, 2000));
        viewer->SetBitmapScale(0.5f);
        viewer->SetMouseScaling(mouseScaling);
        viewer->SetDisableMouseWheel(disableWheel);
        int calls = 0;
        viewer->OnMouseWheel = [&](TImageViewerTarnix&, TViewerMouseWheelArgs& args) {
            ++calls;
            // On entry, Handled matches whether the viewer zoomed. In every row the hook runs
            // exactly once, even with the wheel disabled.
            QCOMPARE(args.Handled, zooms);
            // Marking the event handled from the hook stops the viewer from scrolling, which is
            // the "hook handles" row.
            if (hookHandles)
                args.Handled = true;
        };
        // Starting at the top means any vertical scroll shows as y > 0.
        QCOMPARE(viewer->ViewportPosition(), QPointF(0, 0));
        SendWheel(*viewer, -120);
        QCOMPARE(calls, 1);
        QCOMPARE(viewer->BitmapScale() != 0.5f, zooms);
        QCOMPARE(viewer->ViewportPosition().y() > 0, scrolls);
    }

    // The owner's hook keeps the image point at the viewport's middle in place by
    // moving the view after the scale change.
    void wheelHookZoomsAboutCentre()
    {
        auto viewer = MakeViewer();
        viewer->SetBitmap(Filled(2000, 2000));
        viewer->SetViewportPosition(QPointF(700, 600));
        QCOMPARE(viewer->ViewportPosition(), QPointF(700, 600));
        viewer->OnMouseWheel = [](TImageViewerTarnix& sender, TViewerMouseWheelArgs& args) {
            const QSizeF half = QSizeF(sender.ViewportSize()) / 2;
            const QPointF p = sender.ViewportPosition();
            // The content point under the middle, (half + p), is divided by the old scale to get
            // image units and multiplied by the new scale to get the new content point. Taking
            // half off gives the new position. For example, with a half width of 250 and x 700
            // going from 1 to 1.14: 950 x 1.14 - 250 = 833.
            sender.SetViewportPosition(
                QPointF((half.width() + p.x()) / args.ScaleBefore * args.ScaleAfter - half.width(),
                        (half.height() + p.y()) / args.ScaleBefore * args.ScaleAfter - half.height()));
        };
        const auto middle = [&] {
            const QPointF centre = QPointF(viewer->ViewportSize().width(), viewer->ViewportSize().height()) / 2;
            // The bitmap point under the viewport middle. At every scale here the image is larger
            // than the viewport, so its top-left stays at the origin.
            return (centre + viewer->ViewportPosition() - viewer->ImageBounds().topLeft()) / viewer->BitmapScale();
        };
        const QPointF before = middle();
        // Three notches in, then one and two notches out. After each step the middle point may
        // drift by at most one bitmap pixel.
        for (int delta : {120, 120, 120, -120, -240}) {
            SendWheel(*viewer, delta);
            const QPointF now = middle();
            QVERIFY2(std::fabs(now.x() - before.x()) <= 1 && std::fabs(now.y() - before.y()) <= 1,
                     qPrintable(QStringLiteral("scale %1: %2,%3").arg(viewer->BitmapScale()).arg(now.x()).arg(now.y())));
        }
        // The scale must differ from 1 at the end, to show the loop really zoomed.
        QVERIFY(viewer->BitmapScale() != 1.0f);
    }

    void scaleChangeCentresOnRequest_data()
    {
        QTest::addColumn<bool>("toCenter");
        QTest::newRow("keeps position") << false;
        QTest::newRow("re-centres") << true;
    }
    void scaleChangeCentresOnRequest()
    {
        QFETCH(bool, toCenter);
        auto viewer = MakeViewer();
        // 2000 x 2000 at 0.5 becomes 1000 x 1000, still larger than the viewport, so either
        // position is reachable.
        viewer->SetBitmap(Filled(2000, 2000));
        viewer->SetViewportPosition(QPointF(30, 40));
        viewer->SetBitmapScalleToCenter(toCenter);
        viewer->SetBitmapScale(0.5f);
        const QSize view = viewer->ViewportSize();
        // Re-centring puts the position at half the overflow, e.g. (1000 - 500) / 2 = 250 for a
        // 500 wide viewport, rounded. Without it, the position 30, 40 is kept.
        const QPointF expected = toCenter ? QPointF(qRound((1000 - view.width()) / 2.0), qRound((1000 - view.height()) / 2.0))
                                          : QPointF(30, 40);
        QCOMPARE(viewer->ViewportPosition(), expected);
    }

    // Mouse hooks get viewport positions; panning with ScrollBy makes the
    // image follow the pointer.
    void dragHooksPan()
    {
        auto viewer = MakeViewer();
        viewer->SetBitmap(Filled(2000, 2000));
        viewer->SetViewportPosition(QPointF(300, 300));
        QPointF last;
        // The hooks receive viewport coordinates. The press stores the start point for the first
        // move.
        viewer->OnMouseDown = [&](TImageViewerTarnix&, QMouseEvent& e) { last = e.position(); };
        viewer->OnMouseMove = [&](TImageViewerTarnix& sender, QMouseEvent& e) {
            if (e.buttons() != Qt::LeftButton)
                return;
            // ScrollBy subtracts the pointer's movement from the position. Moving the pointer left
            // by 40 raises x from 300 to 340, so the image follows the pointer.
            sender.ScrollBy(e.position().x() - last.x(), e.position().y() - last.y());
            last = e.position();
        };
        SendMouse(*viewer, QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
        SendMouse(*viewer, QEvent::MouseMove, QPointF(60, 80), Qt::LeftButton);
        // Pointer moved by -40, -20, so the position goes from 300, 300 to 340, 320.
        QCOMPARE(viewer->ViewportPosition(), QPointF(340, 320));
        SendMouse(*viewer, QEvent::MouseMove, QPointF(90, 130), Qt::LeftButton);
        // Pointer moved by +30, +50, so the position goes from 340, 320 to 310, 270.
        QCOMPARE(viewer->ViewportPosition(), QPointF(310, 270));
        // A move with no button held is ignored by the hook, so the position stays put.
        SendMouse(*viewer, QEvent::MouseMove, QPointF(0, 0), Qt::NoButton);
        QCOMPARE(viewer->ViewportPosition(), QPointF(310, 270));
    }

    // A new bitmap keeps the scale; clearing fills with one colour and keeps the size.
    void bitmapReplacement()
    {
        auto viewer = MakeViewer();
        viewer->SetBitmapScale(0.5f);
        viewer->SetBitmap(Filled(800, 600, QColor(10, 20, 30, 40)));
        QCOMPARE(viewer->BitmapScale(), 0.5f);
        // 800 x 600 at the kept 0.5 is 400 x 300, centred at 50 and 50.
        QCOMPARE(viewer->ImageBounds(), QRectF(50, 50, 400, 300));

        // Clearing keeps the 800 x 600 size and fills every pixel. The corners are checked and the
        // viewport centre must show pure white.
        viewer->ClearBitmap(QColor(0xFFFFFFFF));
        QCOMPARE(viewer->Bitmap().size(), QSize(800, 600));
        QCOMPARE(viewer->Bitmap().pixel(0, 0), 0xFFFFFFFFu);
        QCOMPARE(viewer->Bitmap().pixel(799, 599), 0xFFFFFFFFu);
        QVERIFY(SameColor(viewer->viewport()->grab().toImage().pixel(250, 200), Qt::white, 0));

        // An empty image clears the bitmap, and the content falls back to the viewport size.
        viewer->SetBitmap(QImage());
        QVERIFY(viewer->Bitmap().isNull());
        QCOMPARE(viewer->ContentBounds(), QRectF(QPointF(0, 0), QSizeF(ViewSize)));
        // Clearing when there is no bitmap leaves it null rather than creating one.
        viewer->ClearBitmap(Qt::white);
        QVERIFY(viewer->Bitmap().isNull());
    }

    void setData_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("fails");

        // An invalid value or an empty string empties the bitmap without raising.
        QTest::newRow("invalid value") << QVariant() << QSize(0, 0) << false;
        QTest::newRow("empty text") << QVariant(QString()) << QSize(0, 0) << false;
        QTest::newRow("image") << QVariant::fromValue(Filled(30, 20)) << QSize(30, 20) << false;
        QTest::newRow("pixmap") << QVariant::fromValue(QPixmap::fromImage(Filled(40, 10))) << QSize(40, 10) << false;
        // A string is treated as a file name, and it loads the 12 x 34 PNG written in
        // initTestCase.
        QTest::newRow("image file name") << QVariant(pngPath) << QSize(12, 34) << false;
        // Failing rows expect the previous 5 x 5 bitmap to survive the exception.
        QTest::newRow("missing file") << QVariant(dir.filePath("none.png")) << QSize(5, 5) << true;
        QTest::newRow("not an image file") << QVariant(textPath) << QSize(5, 5) << true;
        // A value that is neither an image, a pixmap nor text also raises.
        QTest::newRow("not text either") << QVariant(QPointF(1, 2)) << QSize(5, 5) << true;
    }
    void setData()
    {
        QFETCH(QVariant, value);
        QFETCH(QSize, size);
        QFETCH(bool, fails);

        auto viewer = MakeViewer();
        // The 5 x 5 starting bitmap shows whether a failed SetData leaves the bitmap untouched.
        viewer->SetBitmap(Filled(5, 5));
        bool raised = false;
        try {
            viewer->SetData(value);
        } catch (const EImageViewerError& e) {
            raised = true;
            // Each raised error carries a message.
            QVERIFY(!e.Message().isEmpty());
        }
        QCOMPARE(raised, fails);
        QCOMPARE(viewer->Bitmap().size(), size);
        // GetData returns the current bitmap as a QImage, including a null image once the bitmap
        // has been emptied.
        QCOMPARE(viewer->GetData().value<QImage>(), viewer->Bitmap());
    }

    // What reaches the screen: every sampled viewport pixel shows the bitmap pixel
    // it maps to (or the background outside the image), at any scale and position.
    void zoomAtPointerKeepsImagePoint_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<int>("delta");

        // At scale 1 the 2000 x 1600 bitmap is larger than the viewport, so the position is
        // honoured and the pointer's point can stay under it.
        QTest::newRow("in, middle") << 0 << 1.0f << QPointF(700, 500) << QPointF(250, 200) << 120;
        QTest::newRow("in, top-left corner") << 0 << 1.0f << QPointF(700, 500) << QPointF(10, 10) << 120;
        QTest::newRow("in, bottom-right corner") << 0 << 1.0f << QPointF(700, 500) << QPointF(490, 390) << 120;
        QTest::newRow("in three notches, left edge") << 0 << 1.0f << QPointF(300, 900) << QPointF(3, 300) << 360;
        QTest::newRow("out, off-centre") << 0 << 2.0f << QPointF(1500, 1200) << QPointF(100, 300) << -120;
        QTest::newRow("out two notches") << 0 << 3.0f << QPointF(2500, 2000) << QPointF(420, 60) << -240;
        QTest::newRow("in, enlarged far") << 0 << 6.0f << QPointF(5000, 4000) << QPointF(333, 111) << 120;
        // Rows with rotation 1 to 3 check that the pointer point holds under every quarter turn,
        // not only when the image is upright.
        QTest::newRow("turned right, in") << 1 << 1.0f << QPointF(500, 700) << QPointF(80, 320) << 120;
        QTest::newRow("upside down, out") << 2 << 2.0f << QPointF(1500, 1200) << QPointF(400, 50) << -120;
        QTest::newRow("turned left, in two") << 3 << 1.5f << QPointF(600, 900) << QPointF(200, 380) << 240;
    }
    void zoomAtPointerKeepsImagePoint()
    {
        QFETCH(int, rotation);
        QFETCH(float, scale);
        QFETCH(QPointF, position);
        QFETCH(QPointF, pointer);
        QFETCH(int, delta);

        auto viewer = MakeViewer();
        // Zoom at the pointer has to be on before the wheel event.
        // zoomAtPointerOffKeepsScrollPosition covers the other case.
        viewer->SetZoomAtPointer(true);
        viewer->SetBitmap(Filled(2000, 1600));
        viewer->SetRotation(rotation);
        viewer->SetBitmapScale(scale);
        // The position is set last, so the scale and rotation changes before it cannot move it.
        viewer->SetViewportPosition(position);
        QCOMPARE(viewer->ViewportPosition(), position);
        // Worked out by hand, and then checked against ViewportToBitmap so that both ways of
        // mapping agree.
        const QPointF before = BitmapUnder(*viewer, pointer);
        QVERIFY(Near(viewer->ViewportToBitmap(pointer).x(), before.x(), 1e-3));
        QVERIFY(Near(viewer->ViewportToBitmap(pointer).y(), before.y(), 1e-3));

        SendWheelAt(*viewer, pointer, delta);
        QVERIFY(viewer->BitmapScale() != scale);
        // WheelStepScale gives the same step as wheel zoom for delta / 120 notches. For example,
        // scale 1 with 120 gives 1.14.
        QCOMPARE(viewer->BitmapScale(), TImageViewerTarnix::WheelStepScale(scale, delta / 120.0));
        // Screen pixels between the point that was under the pointer and the pointer now.
        const QPointF moved = (BitmapUnder(*viewer, pointer) - before) * viewer->BitmapScale();
        QVERIFY2(qAbs(moved.x()) <= 1 && qAbs(moved.y()) <= 1,
                 qPrintable(QStringLiteral("moved %1, %2").arg(moved.x()).arg(moved.y())));
    }

    void zoomAtPointerOffKeepsScrollPosition()
    {
        auto viewer = MakeViewer();
        viewer->SetBitmap(Filled(2000, 1600));
        viewer->SetViewportPosition(QPointF(300, 200));
        SendWheelAt(*viewer, QPointF(20, 20), 120);
        // With zoom at the pointer left off, the scale still steps, but the scroll position stays
        // 300, 200 regardless of where the pointer was.
        QCOMPARE(viewer->BitmapScale(), TImageViewerTarnix::WheelStepScale(1.0f, 1));
        QCOMPARE(viewer->ViewportPosition(), QPointF(300, 200));
    }

    void maxScale_data()
    {
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("maxScale");
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("expected");

        // The default limit is 10, so asking for 25 gives 10.
        QTest::newRow("default limit") << 1.0f << TImageViewerTarnix::MaxBitmapScale << 25.0f << 10.0f;
        QTest::newRow("raised") << 1.0f << 40.0f << 25.0f << 25.0f;
        QTest::newRow("raised, still clamps") << 1.0f << 40.0f << 90.0f << 40.0f;
        // The limit is lowered to 5, below the shown scale of 8, so setting 8 afterwards gives 5.
        QTest::newRow("lowered below the scale shown") << 8.0f << 5.0f << 8.0f << 5.0f;
        // A limit of 0 is below the minimum scale, and the minimum wins.
        QTest::newRow("below the minimum") << 1.0f << 0.0f << 3.0f << TImageViewerTarnix::MinBitmapScale;
    }
    void maxScale()
    {
        QFETCH(float, start);
        QFETCH(float, maxScale);
        QFETCH(float, value);
        QFETCH(float, expected);

        auto viewer = MakeViewer();
        // A fresh viewer starts with the default maximum.
        QCOMPARE(viewer->MaxScale(), TImageViewerTarnix::MaxBitmapScale);
        viewer->SetBitmap(Filled(200, 100));
        viewer->SetBitmapScale(start);
        viewer->SetMaxScale(maxScale);
        viewer->SetBitmapScale(value);
        QCOMPARE(viewer->BitmapScale(), expected);
    }

    void actualSize_data()
    {
        QTest::addColumn<QSize>("bitmap");
        QTest::addColumn<QSize>("full");
        QTest::addColumn<float>("expected");

        // With no full size known, or a zero one, actual size means scale 1.
        QTest::newRow("full size unknown") << QSize(600, 400) << QSize() << 1.0f;
        QTest::newRow("full size zero") << QSize(600, 400) << QSize(0, 0) << 1.0f;
        // 6000 / 600 = 10, so one full-image pixel per screen pixel needs scale 10.
        QTest::newRow("ten times larger") << QSize(600, 400) << QSize(6000, 4000) << 10.0f;
        QTest::newRow("beyond the default limit") << QSize(600, 400) << QSize(15000, 10000) << 25.0f;
        // A full image smaller than the bitmap gives a scale below 1: 300 / 600 = 0.5.
        QTest::newRow("smaller than the bitmap") << QSize(600, 400) << QSize(300, 200) << 0.5f;
    }
    void actualSize()
    {
        QFETCH(QSize, bitmap);
        QFETCH(QSize, full);
        QFETCH(float, expected);

        auto viewer = MakeViewer();
        viewer->SetBitmap(Filled(bitmap.width(), bitmap.height()));
        // BestFit first, so the zoom starts from a fitted view.
        viewer->BestFit();
        viewer->SetFullImageSize(full);
        // Scroll bars may come with the zoom: the point is where the middle was.
        const QPointF at = Middle(*viewer);
        const QPointF middle = BitmapUnder(*viewer, at);
        viewer->ShowActualSize();
        QVERIFY(Near(viewer->BitmapScale(), expected));
        QVERIFY(viewer->MaxScale() >= expected);
        // One full-image pixel per screen pixel: the full width on screen.
        if (full.width() > 0)
            QVERIFY(Near(viewer->ImageBounds().width(), full.width(), 0.01));
        // A smaller image is centred instead, so only an image wider than the viewport is checked
        // for keeping the middle point.
        if (viewer->ImageBounds().width() > viewer->ViewportSize().width()) {
            const QPointF moved = (BitmapUnder(*viewer, at) - middle) * viewer->BitmapScale();
            QVERIFY2(qAbs(moved.x()) <= 1 && qAbs(moved.y()) <= 1,
                     qPrintable(QStringLiteral("moved %1, %2").arg(moved.x()).arg(moved.y())));
        }
    }

    void rotationBounds_data()
    {
        QTest::addColumn<int>("quarterTurns");
        QTest::addColumn<int>("expected");
        QTest::addColumn<float>("scale");

        QTest::newRow("none") << 0 << 0 << 1.0f;
        QTest::newRow("right") << 1 << 1 << 1.0f;
        QTest::newRow("half") << 2 << 2 << 1.5f;
        QTest::newRow("left") << 3 << 3 << 1.0f;
        // Rotation is taken modulo 4 into 0 to 3: 5 gives 1 and -1 gives 3.
        QTest::newRow("five quarters") << 5 << 1 << 2.0f;
        QTest::newRow("minus one quarter") << -1 << 3 << 0.5f;
    }
    void rotationBounds()
    {
        QFETCH(int, quarterTurns);
        QFETCH(int, expected);
        QFETCH(float, scale);

        const QSize bitmap(1000, 800);
        auto viewer = MakeViewer();
        // With no bars the viewport stays 500 x 400 whatever the turned size, so the expected
        // ranges need no bar width.
        viewer->SetShowScrollBars(false); // the viewport stays as it is
        viewer->SetBitmap(Filled(bitmap.width(), bitmap.height()));
        viewer->SetBitmapScale(scale);
        viewer->SetRotation(quarterTurns);
        QCOMPARE(viewer->Rotation(), expected);
        // Odd turns swap the sides: 1000 x 800 becomes 800 x 1000.
        const QSize turned = expected % 2 ? bitmap.transposed() : bitmap;
        QCOMPARE(viewer->RotatedBitmapSize(), turned);
        QCOMPARE(viewer->ImageBounds().size(), QSizeF(turned) * scale);
        const QSize view = viewer->ViewportSize();
        // Ranges are kept even with bars hidden. For example, at rotation 1 and scale 1 they are
        // 800 - 500 = 300 and 1000 - 400 = 600.
        QCOMPARE(viewer->horizontalScrollBar()->maximum(), qMax(0, qRound(turned.width() * scale) - view.width()));
        QCOMPARE(viewer->verticalScrollBar()->maximum(), qMax(0, qRound(turned.height() * scale) - view.height()));
        // The whole bitmap maps onto the image bounds.
        const QRectF mapped = viewer->ImageToViewport().mapRect(QRectF(QPointF(0, 0), QSizeF(bitmap)));
        const QRectF image = viewer->ImageBounds().translated(-viewer->ViewportPosition());
        QVERIFY2(Near(mapped.left(), image.left(), 1e-3) && Near(mapped.top(), image.top(), 1e-3)
                     && Near(mapped.width(), image.width(), 1e-3) && Near(mapped.height(), image.height(), 1e-3),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(mapped.x()).arg(mapped.y()).arg(mapped.width()).arg(mapped.height())));
        // BestFit fits the turned size.
        viewer->BestFit();
        // Half a pixel of slack for rounding the fitted size.
        QVERIFY(viewer->ImageBounds().width() <= view.width() + 0.5);
        QVERIFY(viewer->ImageBounds().height() <= view.height() + 0.5);
    }

    void rotateFourTimesReturns_data()
    {
        QTest::addColumn<bool>("clockwise");
        QTest::newRow("clockwise") << true;
        QTest::newRow("counter-clockwise") << false;
    }
    void rotateFourTimesReturns()
    {
        QFETCH(bool, clockwise);
        auto viewer = MakeViewer();
        viewer->SetBitmap(Filled(1000, 800));
        viewer->SetBitmapScale(2.0f);
        // At scale 2 the image is 2000 x 1600, so 700, 450 is a scrolled position inside it.
        viewer->SetViewportPosition(QPointF(700, 450));
        const QRectF bounds = viewer->ImageBounds();
        const QPointF position = viewer->ViewportPosition();
        const QPointF middle = BitmapUnder(*viewer, Middle(*viewer));
        QList<int> seen;
        for (int i = 0; i < 4; ++i) {
            clockwise ? viewer->RotateClockwise() : viewer->RotateCounterClockwise();
            seen << viewer->Rotation();
            // The point at the middle stays there through every turn.
            const QPointF moved = (BitmapUnder(*viewer, Middle(*viewer)) - middle) * viewer->BitmapScale();
            QVERIFY2(qAbs(moved.x()) <= 1 && qAbs(moved.y()) <= 1, qPrintable(QString::number(i)));
        }
        QCOMPARE(seen, clockwise ? QList<int>({1, 2, 3, 0}) : QList<int>({3, 2, 1, 0}));
        // Four quarter turns restore the bounds and the exact position, with no rounding drift.
        QCOMPARE(viewer->ImageBounds(), bounds);
        QCOMPARE(viewer->ViewportPosition(), position);
    }

    void visibleBitmapRect_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QRectF>("expected");

        // Bitmap 1000 x 800 in a 500 x 400 viewport.
        QTest::newRow("upright") << 0 << 1.0f << QPointF(100, 200) << QRectF(100, 200, 500, 400);
        // The viewport covers turned pixels x 100 to 600 and y 200 to 600. For rotation 1, bitmap
        // x is turned y, giving 200 to 600, and bitmap y is 800 - turned x, giving 200 to 700.
        // That is 200, 200, 400 x 500.
        QTest::newRow("right") << 1 << 1.0f << QPointF(100, 200) << QRectF(200, 200, 400, 500);
        // Upside down: x is 1000 - 600 to 1000 - 100, which gives 400 to 900, and y is 800 - 600
        // to 800 - 200, which gives 200 to 600.
        QTest::newRow("upside down") << 2 << 1.0f << QPointF(100, 200) << QRectF(400, 200, 500, 400);
        // For rotation 3, bitmap x is 1000 - turned y, giving 400 to 800, and bitmap y is turned
        // x, giving 100 to 600.
        QTest::newRow("left") << 3 << 1.0f << QPointF(100, 200) << QRectF(400, 100, 400, 500);
        // At scale 2 the turned pixels are 150 to 400 across and 200 to 400 down. That gives
        // bitmap x 200 to 400 and bitmap y 800 - 400 to 800 - 150, which is 400 to 650.
        QTest::newRow("right, enlarged") << 1 << 2.0f << QPointF(300, 400) << QRectF(200, 400, 200, 250);
        QTest::newRow("left, enlarged") << 3 << 2.0f << QPointF(300, 400) << QRectF(600, 150, 200, 250);
        // Shrunk so the whole image fits, the visible rectangle is the whole bitmap, whatever the
        // rotation.
        QTest::newRow("upright, shrunk whole") << 0 << 0.25f << QPointF(0, 0) << QRectF(0, 0, 1000, 800);
        QTest::newRow("right, shrunk whole") << 1 << 0.25f << QPointF(0, 0) << QRectF(0, 0, 1000, 800);
    }
    void visibleBitmapRect()
    {
        QFETCH(int, rotation);
        QFETCH(float, scale);
        QFETCH(QPointF, position);
        QFETCH(QRectF, expected);

        auto viewer = MakeViewer();
        // Bars are hidden so that the viewport stays exactly 500 x 400, as the expected rectangles
        // assume.
        viewer->SetShowScrollBars(false);
        QCOMPARE(viewer->ViewportSize(), ViewSize);
        viewer->SetBitmap(Filled(1000, 800));
        viewer->SetRotation(rotation);
        viewer->SetBitmapScale(scale);
        viewer->SetViewportPosition(position);
        QCOMPARE(viewer->ViewportPosition(), position);
        const QRectF visible = viewer->VisibleBitmapRect();
        QVERIFY2(Near(visible.left(), expected.left(), 1e-3) && Near(visible.top(), expected.top(), 1e-3)
                     && Near(visible.width(), expected.width(), 1e-3) && Near(visible.height(), expected.height(), 1e-3),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(visible.x()).arg(visible.y()).arg(visible.width()).arg(visible.height())));
    }

    void paintRotated_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QPointF>("position");

        QTest::newRow("right, 1:1") << 1 << 1.0f << QPointF(150, 300);
        QTest::newRow("upside down, enlarged") << 2 << 2.0f << QPointF(900, 700);
        QTest::newRow("left, shrunk") << 3 << 0.3f << QPointF(0, 0);
        QTest::newRow("right, shrunk a little") << 1 << 0.8f << QPointF(100, 300);
    }
    void paintRotated()
    {
        QFETCH(int, rotation);
        QFETCH(float, scale);
        QFETCH(QPointF, position);

        const int block = 100;
        const QColor background(0, 128, 0);
        auto viewer = MakeViewer();
        // The background is painted in a known green.
        viewer->SetShowBackground(true);
        viewer->SetBackgroundFill(background);
        viewer->SetBitmap(Blocks(QSize(1000, 800), block));
        viewer->SetRotation(rotation);
        viewer->SetBitmapScale(scale);
        viewer->SetViewportPosition(position);
        QCOMPARE(viewer->ViewportPosition(), position);

        const QImage shot = viewer->viewport()->grab().toImage();
        // Samples closer than this to a block edge are skipped, because smoothing blends
        // neighbours there. For example, scale 0.3 gives 2 / 0.3 + 2 ≈ 8.7 bitmap pixels.
        const qreal margin = 2 / scale + 2;
        int checked = 0;
        for (int y = 1; y < shot.height(); y += 7) {
            for (int x = 1; x < shot.width(); x += 7) {
                // Mapped at the pixel centre, +0.5, through the hand-worked rotation, so that the
                // painted turn must agree with BitmapUnder.
                const QPointF b = BitmapUnder(*viewer, QPointF(x + 0.5, y + 0.5));
                const qreal inX = std::fmod(b.x(), block), inY = std::fmod(b.y(), block);
                if (b.x() < 0 || b.y() < 0 || b.x() >= 1000 || b.y() >= 800 || inX < margin || inY < margin
                    || inX > block - margin || inY > block - margin)
                    continue;
                const QColor want = BlockColor(int(b.x()) / block, int(b.y()) / block);
                QVERIFY2(SameColor(shot.pixel(x, y), want),
                         qPrintable(QStringLiteral("at %1,%2 got %3 want %4")
                                        .arg(x).arg(y).arg(QColor(shot.pixel(x, y)).name(), want.name())));
                ++checked;
            }
        }
        // More than 300 checked samples show that the test looked at the image rather than
        // skipping nearly everything.
        QVERIFY2(checked > 300, qPrintable(QString::number(checked)));
    }

    void paintOverlay_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<int>("corner"); // of the image bounds where bitmap (0, 0) lands: 0 top-left, clockwise

        QTest::newRow("upright, centred") << 0 << 0.3f << QPointF(0, 0) << 0;
        QTest::newRow("upright, scrolled") << 0 << 1.0f << QPointF(250, 120) << 0;
        QTest::newRow("upright, enlarged") << 0 << 2.5f << QPointF(1000, 900) << 0;
        QTest::newRow("right") << 1 << 1.0f << QPointF(100, 200) << 1;
        QTest::newRow("upside down") << 2 << 0.3f << QPointF(0, 0) << 2;
        QTest::newRow("left") << 3 << 0.3f << QPointF(0, 0) << 3;
    }
    void paintOverlay()
    {
        QFETCH(int, rotation);
        QFETCH(float, scale);
        QFETCH(QPointF, position);
        QFETCH(int, corner);

        auto viewer = MakeViewer();
        // One solid colour, so any pixel of it away from the overlay must read exactly red.
        viewer->SetBitmap(Filled(1000, 800, Qt::red));
        viewer->SetRotation(rotation);
        viewer->SetBitmapScale(scale);
        viewer->SetViewportPosition(position);
        QCOMPARE(viewer->ViewportPosition(), position);
        int calls = 0;
        QTransform received;
        // The overlay paints bitmap pixels 0..10 x 0..10 blue, over the bitmap.
        viewer->OnPaintOverlay = [&](TImageViewerTarnix& sender, QPainter& painter, const QTransform& toViewport) {
            QCOMPARE(&sender, viewer.get());
            ++calls;
            received = toViewport;
            // Saving and restoring leaves the viewer's painter as it was after the hook changes
            // its transform.
            painter.save();
            painter.setTransform(toViewport);
            painter.fillRect(QRectF(0, 0, 10, 10), Qt::blue);
            painter.restore();
        };
        // Grabbing paints the viewport, and painting is what calls the overlay hook.
        const QImage shot = viewer->viewport()->grab().toImage();
        QVERIFY(calls > 0);
        const QRectF image = viewer->ImageBounds().translated(-viewer->ViewportPosition());
        const QPointF corners[] = {image.topLeft(), image.topRight(), image.bottomRight(), image.bottomLeft()};
        // Where bitmap 0, 0 lands shows the turn. For example, after one clockwise turn it is at
        // the image's top-right corner.
        const QPointF origin = received.map(QPointF(0, 0));
        QVERIFY2(Near(origin.x(), corners[corner].x(), 1e-3) && Near(origin.y(), corners[corner].y(), 1e-3),
                 qPrintable(QStringLiteral("%1,%2").arg(origin.x()).arg(origin.y())));
        // The overlay lies over the bitmap where it maps.
        const QPoint dot = received.map(QPointF(5, 5)).toPoint();
        // The dot is checked only when it is on screen, since scrolled rows can leave the overlay
        // outside the viewport.
        if (QRect(QPoint(0, 0), shot.size()).contains(dot))
            QVERIFY(SameColor(shot.pixel(dot), Qt::blue, 40));
        // Bitmap point 500, 400 is far from the 10 x 10 overlay, so it must still show plain red.
        const QPoint red = received.map(QPointF(500, 400)).toPoint();
        if (QRect(QPoint(0, 0), shot.size()).contains(red))
            QVERIFY(SameColor(shot.pixel(red), Qt::red, 0));
    }

    void viewChanged_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("fires");

        QTest::newRow("scroll") << "scroll" << true;
        QTest::newRow("scroll bar") << "bar" << true;
        QTest::newRow("zoom") << "zoom" << true;
        QTest::newRow("wheel") << "wheel" << true;
        QTest::newRow("zoom at a point") << "zoomAt" << true;
        QTest::newRow("rotate") << "rotate" << true;
        QTest::newRow("resize") << "resize" << true;
        // A scale equal to the current one, 1, sends no notification.
        QTest::newRow("same scale") << "sameScale" << false;
        QTest::newRow("same position") << "samePosition" << false;
        // Rotation 4 is 0 modulo 4, the same as now, so no notification is sent.
        QTest::newRow("same rotation") << "sameRotation" << false;
    }
    void viewChanged()
    {
        QFETCH(QString, action);
        QFETCH(bool, fires);

        auto viewer = MakeViewer();
        viewer->SetBitmap(Filled(2000, 1600));
        // The position is set before the hook is attached, so this setup does not count as a call.
        viewer->SetViewportPosition(QPointF(100, 100));
        int calls = 0;
        QRectF visible;
        viewer->OnViewChanged = [&](TImageViewerTarnix& sender) {
            ++calls;
            visible = sender.VisibleBitmapRect();
        };
        if (action == "scroll")
            viewer->SetViewportPosition(QPointF(300, 250));
        else if (action == "bar")
            viewer->verticalScrollBar()->setValue(400);
        else if (action == "zoom")
            viewer->SetBitmapScale(2.0f);
        else if (action == "wheel")
            SendWheel(*viewer, 120);
        else if (action == "zoomAt")
            viewer->ZoomAt(QPointF(30, 40), 3.0f);
        else if (action == "rotate")
            viewer->RotateClockwise();
        else if (action == "resize")
            viewer->resize(viewer->size() + QSize(40, 30));
        else if (action == "sameScale")
            viewer->SetBitmapScale(1.0f);
        else if (action == "samePosition")
            viewer->SetViewportPosition(QPointF(100, 100));
        else if (action == "sameRotation")
            viewer->SetRotation(4);
        if (!fires) {
            QCOMPARE(calls, 0);
            return;
        }
        // Some actions may notify more than once, so only that at least one call came is required.
        QVERIFY(calls > 0);
        // What the handler read is the view as it is now.
        QCOMPARE(visible, viewer->VisibleBitmapRect());
    }

    void paintMapsViewportToBitmap_data()
    {
        QTest::addColumn<QSize>("bitmap");
        QTest::addColumn<int>("block");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QPointF>("position");

        QTest::newRow("1:1 at origin") << QSize(1000, 800) << 100 << 1.0f << QPointF(0, 0);
        QTest::newRow("1:1 scrolled") << QSize(1000, 800) << 100 << 1.0f << QPointF(437, 321);
        QTest::newRow("enlarged, scrolled") << QSize(1000, 800) << 100 << 2.5f << QPointF(1234, 987);
        QTest::newRow("shrunk, centred") << QSize(1000, 800) << 100 << 0.3f << QPointF(0, 0);
        QTest::newRow("shrunk to a quarter") << QSize(2000, 1000) << 100 << 0.25f << QPointF(0, 0);
        // With block 400 at 0.07, a block is 28 screen pixels across. The margin of 2 / 0.07 + 2 ≈
        // 30.6 bitmap pixels still leaves each block's middle to sample.
        QTest::newRow("shrunk far") << QSize(4000, 3000) << 400 << 0.07f << QPointF(0, 0);
        // 3000 x 2000 at 0.92 is 2760 x 1840, scrolled to 1500, 900, which checks a scale just
        // below 1.
        QTest::newRow("shrunk a little, scrolled") << QSize(3000, 2000) << 100 << 0.92f << QPointF(1500, 900);
    }
    void paintMapsViewportToBitmap()
    {
        QFETCH(QSize, bitmap);
        QFETCH(int, block);
        QFETCH(float, scale);
        QFETCH(QPointF, position);

        const QColor background(0, 128, 0);
        auto viewer = MakeViewer();
        viewer->SetShowBackground(true);
        viewer->SetBackgroundFill(background);
        viewer->SetBitmap(Blocks(bitmap, block));
        viewer->SetBitmapScale(scale);
        viewer->SetViewportPosition(position);
        QCOMPARE(viewer->ViewportPosition(), position);

        const QImage shot = viewer->viewport()->grab().toImage();
        // The grab is exactly the viewport that the scroll bars leave.
        QCOMPARE(shot.size(), viewer->ViewportSize());
        const QRectF image = viewer->ImageBounds();
        const qreal margin = 2 / scale + 2; // smoothing blends this close to a block's edge
        int checked = 0;
        for (int y = 1; y < shot.height(); y += 7) {
            for (int x = 1; x < shot.width(); x += 7) {
                // Viewport pixel centre plus scroll position gives the content point.
                const QPointF content = QPointF(x + 0.5, y + 0.5) + position;
                // Pixels more than 2 outside the image bounds must be the background exactly, with
                // no smoothing allowed.
                if (!image.adjusted(-2, -2, 2, 2).contains(content)) {
                    QVERIFY2(SameColor(shot.pixel(x, y), background, 0), qPrintable(QStringLiteral("bg %1,%2").arg(x).arg(y)));
                    ++checked;
                    continue;
                }
                // No rotation in these rows, so the bitmap point is just offset from the image's
                // corner and divided by the scale.
                const QPointF b = (content - image.topLeft()) / scale;
                const qreal inX = std::fmod(b.x(), block), inY = std::fmod(b.y(), block);
                if (b.x() < 0 || b.y() < 0 || b.x() >= bitmap.width() || b.y() >= bitmap.height() || inX < margin
                    || inY < margin || inX > block - margin || inY > block - margin)
                    continue;
                const QColor want = BlockColor(int(b.x()) / block, int(b.y()) / block);
                QVERIFY2(SameColor(shot.pixel(x, y), want),
                         qPrintable(QStringLiteral("at %1,%2 got %3 want %4")
                                        .arg(x).arg(y).arg(QColor(shot.pixel(x, y)).name(), want.name())));
                ++checked;
            }
        }
        // More than 300 samples, counting background pixels, confirm the sweep covered the
        // viewport.
        QVERIFY2(checked > 300, qPrintable(QString::number(checked)));
    }
};

FOLIANNE_TEST(TestImageViewer)
#include "tst_imageviewer.moc"
