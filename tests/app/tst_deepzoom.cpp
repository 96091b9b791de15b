// Deep zoom in the window: a picture with an image service, enlarged past its
// own resolution, gets the service's tiles of the visible part drawn over it.
#include "TestWindow.h"
#include "app/FullImagePage.h"
#include "app/MainForm.h"
#include "document/TileLoader.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <memory>
#include <thread>

namespace {

// These sizes match the width and height that the image service's information document gives.
constexpr int FullWidth = 4000;
constexpr int FullHeight = 3000;
const QColor BaseColour(128, 128, 128); // the picture at screen height

// Tiles come in a colour of their scale factor.
QColor TileColour(int factor)
{
    // Each scale factor has its own colour, so one pixel of the view shows which factor is drawn
    // there; factors 4 and 8 are both red.
    switch (factor) {
    case 1:
        return QColor(0, 200, 0);
    case 2:
        return QColor(0, 0, 220);
    default:
        return QColor(220, 0, 0);
    }
}

// JPEG is lossy, so colours read back from these images are compared with the tolerance of
// ColourNear.
QByteArray Jpeg(const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// "full" or "x,y,w,h" of a request.
QRect RegionOf(const QString& text)
{
    if (text == QLatin1String("full"))
        return QRect(0, 0, FullWidth, FullHeight);
    // A region that does not have exactly four parts gives an empty QRect, which the handler
    // rejects as invalid, for example "256,512,256,256" becomes QRect(256,512,256,256).
    const QStringList p = text.split(QLatin1Char(','));
    return p.size() == 4 ? QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()) : QRect();
}

// "full", "max", "w,", ",h" or "w,h" of a request for region.
QSize SizeOf(const QString& text, const QRect& region)
{
    // "full" and "max" ask for the region at its own size.
    if (text == QLatin1String("full") || text == QLatin1String("max"))
        return region.size();
    const QStringList p = text.split(QLatin1Char(','));
    if (p.size() != 2)
        return {};
    const int w = p[0].toInt();
    const int h = p[1].toInt();
    if (w > 0 && h > 0)
        return {w, h};
    // "w," keeps the region's aspect ratio: a region 512×256 asked at "128," gives a height of
    // round(128×256/512) = 64, and never less than 1.
    if (w > 0)
        return {w, qMax(1, qRound(double(w) * region.height() / region.width()))};
    // ",h" works the same way for the width: a region 512×256 asked at ",64" gives a width of 128.
    if (h > 0)
        return {qMax(1, qRound(double(h) * region.width() / region.height())), h};
    // "0,0" or parts that are not numbers give an empty size, which the handler answers with 400.
    return {};
}

// A tile request's region and output size, both parsed back from its recorded path.
struct TTileAsked {
    QRect region;
    QSize size;
};

bool ColourNear(const QColor& a, const QColor& b)
{
    // Two colours are near if each channel differs by less than 24, which leaves room for JPEG
    // compression.
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

class TestDeepZoom : public QObject {
    Q_OBJECT

    // An image service at /deep/img on the window's server: its information
    // document, the whole picture at any size, and any tile (in the colour of
    // its scale factor). Tiles at factor 1 wait while holdFinest is set.
    static void ServeDeepImage(TTestWindow& w, int version, std::shared_ptr<std::atomic<bool>> holdFinest = {})
    {
        // The information document gives this URL as its id, so the client builds tile URLs under
        // /deep/img.
        const QString base = w.fx.server.Url("/deep/img");
        // Both versions describe 256-pixel tiles at scale factors 1, 2, 4 and 8 over the 4000×3000
        // picture.
        const QByteArray info = version == 3
            ? "{\"@context\":\"http://iiif.io/api/image/3/context.json\",\"id\":\"" + base.toUtf8() +
                  "\",\"type\":\"ImageService3\",\"protocol\":\"http://iiif.io/api/image\",\"profile\":\"level2\","
                  "\"width\":4000,\"height\":3000,\"tiles\":[{\"width\":256,\"scaleFactors\":[1,2,4,8]}]}"
            : "{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" + base.toUtf8() +
                  "\",\"protocol\":\"http://iiif.io/api/image\",\"profile\":[\"http://iiif.io/api/image/2/level2.json\"],"
                  "\"width\":4000,\"height\":3000,\"tiles\":[{\"width\":256,\"scaleFactors\":[1,2,4,8]}]}";
        // Splitting the path gives 3 parts for /deep/img/info.json and 6 for an image request:
        // deep, img, region, size, rotation and quality.format.
        w.fx.server.HandlePrefix("/deep/img/", [info, holdFinest](const httplib::Request& req, httplib::Response& res) {
            const QStringList parts = QString::fromStdString(req.path).split('/', Qt::SkipEmptyParts);
            if (parts.size() == 3 && parts[2] == QLatin1String("info.json")) {
                res.set_content(info.toStdString(), "application/json");
                return;
            }
            const QRect region = parts.size() == 6 ? RegionOf(parts[2]) : QRect();
            const QSize size = region.isValid() ? SizeOf(parts[3], region) : QSize();
            // Malformed requests, and outputs larger than 4000 on either side, get 400 and no
            // image.
            if (!size.isValid() || size.width() > 4000 || size.height() > 4000) {
                res.status = 400;
                return;
            }
            // The factor is the region width over the output width, rounded and at least 1: a
            // 512-wide region returned 256 wide is factor 2.
            const int factor = qMax(1, qRound(double(region.width()) / size.width()));
            // Factor-1 tiles wait in 10 ms steps while holdFinest is set, for at most 20000 ms;
            // requests for the whole picture are never held.
            if (parts[2] != QLatin1String("full") && factor == 1 && holdFinest) {
                for (int waited = 0; holdFinest->load() && waited < 20000; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The whole picture is grey, so drawn tiles can be told apart from the base image by
            // colour.
            const QColor colour = parts[2] == QLatin1String("full") ? BaseColour : TileColour(factor);
            res.set_content(Jpeg(size, colour).toStdString(), "image/jpeg");
        });
    }

    // The colour at the middle of the view as it paints now.
    static QColor MiddleOf(TImageViewerTarnix& viewer)
    {
        // The viewport is grabbed as it paints now, and its centre pixel is read.
        const QImage grabbed = viewer.viewport()->grab().toImage();
        return grabbed.pixelColor(grabbed.width() / 2, grabbed.height() / 2);
    }

    // Both versions have one 4000×3000 canvas whose image points to the service at /deep/img: a
    // list with ImageService3 for version 3, a single level-2 object for version 2.
    static QByteArray ManifestOf(TTestWindow& w, int version)
    {
        const QByteArray base = w.fx.server.Url("/deep/img").toUtf8();
        if (version == 3) {
            return "{\"@context\":\"http://iiif.io/api/presentation/3/context.json\",\"id\":\"http://example.org/deep\","
                   "\"type\":\"Manifest\",\"label\":{\"en\":[\"Deep\"]},\"items\":[{\"id\":\"http://example.org/deep/c0\","
                   "\"type\":\"Canvas\",\"width\":4000,\"height\":3000,\"label\":{\"en\":[\"Leaf\"]},\"items\":[{"
                   "\"id\":\"http://example.org/deep/c0/page\",\"type\":\"AnnotationPage\",\"items\":[{"
                   "\"id\":\"http://example.org/deep/c0/anno\",\"type\":\"Annotation\",\"motivation\":\"painting\","
                   "\"target\":\"http://example.org/deep/c0\",\"body\":{\"id\":\"" + base +
                   "/full/max/0/default.jpg\",\"type\":\"Image\",\"format\":\"image/jpeg\",\"width\":4000,\"height\":3000,"
                   "\"service\":[{\"id\":\"" + base + "\",\"type\":\"ImageService3\",\"profile\":\"level2\"}]}}]}]}]}";
        }
        return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
               "\"@id\":\"http://example.org/deep\",\"label\":\"Deep\",\"sequences\":[{\"canvases\":[{"
               "\"@id\":\"http://example.org/deep/c0\",\"@type\":\"sc:Canvas\",\"label\":\"Leaf\",\"width\":4000,"
               "\"height\":3000,\"images\":[{\"@type\":\"oa:Annotation\",\"motivation\":\"sc:painting\","
               "\"on\":\"http://example.org/deep/c0\",\"resource\":{\"@id\":\"" + base +
               "/full/full/0/default.jpg\",\"@type\":\"dctypes:Image\",\"service\":{"
               "\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" + base +
               "\",\"profile\":\"http://iiif.io/api/image/2/level2.json\"}}}]}]}]}";
    }

    // The tiles asked of the server so far (requests for a region other than "full").
    static QVector<TTileAsked> TilesAsked(const TTestWindow& w)
    {
        // Only six-part paths under "deep" with a region other than "full" count, so the
        // information document and whole-picture requests are left out.
        QVector<TTileAsked> asked;
        for (const TRecordedRequest& r : w.fx.server.Requests()) {
            const QStringList parts = r.path.split('/', Qt::SkipEmptyParts);
            if (parts.size() != 6 || parts[0] != QLatin1String("deep") || parts[2] == QLatin1String("full"))
                continue;
            const QRect region = RegionOf(parts[2]);
            asked.append({region, SizeOf(parts[3], region)});
        }
        return asked;
    }

private slots:
    // The same tiling test runs once against an Image API 2 service and once against an Image API
    // 3 service.
    void tilesOfTheVisiblePartAtFullResolution_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("Image API 2") << 2;
        QTest::newRow("Image API 3") << 3;
    }
    void tilesOfTheVisiblePartAtFullResolution()
    {
        QFETCH(int, version);
        TTestWindow w;
        TMainForm& f = *w.form;
        ServeDeepImage(w, version);
        w.Open(w.Serve("/deep.json", ManifestOf(w, version)));
        QVERIFY(f.IsDocumentOpen());
        TFullImagePage& page = *Ctl<TFullImagePage>(f, "FullImagePage");
        TImageViewerTarnix& viewer = *page.Viewer();
        // The gallery's tab, where the full view sits beside the grid.
        Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(f, "GalleryTabItem"));
        // The test waits for a viewport wider than 300 pixels so that fitting uses the real size.
        QTRY_VERIFY(viewer.isVisible() && viewer.ViewportSize().width() > 300);
        page.FitFullImage();
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.Bitmap().isNull(), 10000);
        // The information document gives the full size.
        QTRY_COMPARE_WITH_TIMEOUT(page.FullImageSize(), QSize(FullWidth, FullHeight), 10000);
        QCOMPARE(page.TileLoader()->Image().width, FullWidth);
        const int bitmapWidth = viewer.Bitmap().width();
        // The bitmap shown is smaller than the full width, so zooming to full resolution enlarges
        // it beyond its own pixels.
        QVERIFY(bitmapWidth > 0 && bitmapWidth < FullWidth);
        // Fitted, the picture is not enlarged: no tiles.
        QVERIFY(viewer.BitmapScale() <= 1.0f);
        // A tile scale factor of 0 means that no tiles are wanted.
        QCOMPARE(page.TileScaleFactor(), 0);
        QCOMPARE(TilesAsked(w).size(), 0);

        // One full-image pixel per screen pixel, about the middle of the picture.
        const QSize view = viewer.ViewportSize();
        // The zoom factor is FullWidth over bitmapWidth: a bitmap 1000 wide gives 4.0, one
        // full-image pixel per screen pixel, which is scale factor 1.
        viewer.ZoomAt(QPointF(view.width() / 2.0, view.height() / 2.0), float(FullWidth) / bitmapWidth);
        QCOMPARE(viewer.BitmapScale(), float(FullWidth) / bitmapWidth);
        QCOMPARE(page.TileScaleFactor(), 1);
        QVERIFY(!page.WantedTiles().isEmpty());
        TTileLoader& loader = *page.TileLoader();
        // The test waits until every wanted tile is in the loader's cache and the page reports its
        // tiles complete.
        QTRY_VERIFY_WITH_TIMEOUT(loader.AllWantedCached() && page.TilesComplete(), 15000);

        // The visible part of the bitmap is scaled into full-image coordinates so it can be
        // compared with tile regions.
        const double toFull = double(FullWidth) / bitmapWidth;
        const QRectF shown = viewer.VisibleBitmapRect();
        const QRectF visible(shown.x() * toFull, shown.y() * toFull, shown.width() * toFull, shown.height() * toFull);
        // Keeping the view away from the corner means the tiles requested cannot simply be the
        // ones at the image's origin.
        QVERIFY2(visible.left() > 256 && visible.top() > 256, "the view is not away from the image's corner");
        const QVector<TTileAsked> asked = TilesAsked(w);
        // As many tiles were requested as the page wanted, so none beyond them was fetched.
        QCOMPARE(asked.size(), page.WantedTiles().size());
        QSet<QString> regions;
        for (const TTileAsked& tile : asked) {
            // Scale factor 1: the tile comes back as large as its region.
            QCOMPARE(tile.size, tile.region.size());
            QVERIFY2(QRectF(tile.region).intersects(visible),
                     qPrintable(QStringLiteral("tile %1,%2 outside the view").arg(tile.region.x()).arg(tile.region.y())));
            regions.insert(QStringLiteral("%1,%2").arg(tile.region.x()).arg(tile.region.y()));
        }
        // One distinct origin for each request means that no tile was asked for twice.
        QCOMPARE(regions.size(), asked.size()); // each once
        // Together they cover the view.
        double covered = 0;
        // The overlaps of the tiles with the view add up to the view's area within one square
        // pixel; since no tile repeats, this means the tiles leave no gap.
        for (const TTileAsked& tile : asked) {
            const QRectF part = QRectF(tile.region) & visible;
            covered += part.width() * part.height();
        }
        QVERIFY(qAbs(covered - visible.width() * visible.height()) < 1.0);

        // The tiles are what the view shows.
        const QImage grabbed = viewer.viewport()->grab().toImage();
        const QColor middle = grabbed.pixelColor(grabbed.width() / 2, grabbed.height() / 2);
        // The centre is green, the factor-1 colour, which means the tiles are drawn over the grey
        // base.
        QVERIFY2(ColourNear(middle, TileColour(1)), qPrintable(middle.name()));

        // Fitted again: nothing wanted, nothing under way.
        page.FitFullImage();
        QCOMPARE(page.TileScaleFactor(), 0);
        QCOMPARE(loader.InFlight(), 0);
        QCOMPARE(TilesAsked(w).size(), asked.size());
    }

    // While the tiles of the finer factor are on their way, the coarser ones
    // already there are drawn in their place.
    void coarserTilesStandInForMissingOnes()
    {
        TTestWindow w;
        TMainForm& f = *w.form;
        // Factor-1 tiles are held from the start, and the scope guard releases them on any exit so
        // held requests do not wait out their 20 s.
        auto hold = std::make_shared<std::atomic<bool>>(true);
        const auto release = qScopeGuard([hold] { *hold = false; });
        ServeDeepImage(w, 2, hold);
        w.Open(w.Serve("/deep.json", ManifestOf(w, 2)));
        QVERIFY(f.IsDocumentOpen());
        TFullImagePage& page = *Ctl<TFullImagePage>(f, "FullImagePage");
        TImageViewerTarnix& viewer = *page.Viewer();
        Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(f, "GalleryTabItem"));
        QTRY_VERIFY(viewer.isVisible() && viewer.ViewportSize().width() > 300);
        QTRY_COMPARE_WITH_TIMEOUT(page.FullImageSize(), QSize(FullWidth, FullHeight), 10000);
        const int bitmapWidth = viewer.Bitmap().width();
        const QSize view = viewer.ViewportSize();
        const QPointF middle(view.width() / 2.0, view.height() / 2.0);
        TTileLoader& loader = *page.TileLoader();

        // Half the full resolution: factor 2, answered at once.
        viewer.ZoomAt(middle, float(FullWidth) / bitmapWidth / 2);
        QCOMPARE(page.TileScaleFactor(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(page.TilesComplete(), 15000);
        QVERIFY2(ColourNear(MiddleOf(viewer), TileColour(2)), qPrintable(MiddleOf(viewer).name()));

        // Full resolution: factor 1 held back by the server.
        viewer.ZoomAt(middle, float(FullWidth) / bitmapWidth);
        QCOMPARE(page.TileScaleFactor(), 1);
        // With factor-1 tiles held by the server, the loader fills up to its limit of concurrent
        // requests.
        QTRY_COMPARE(loader.InFlight(), TTileLoader::MaxInFlight);
        QVERIFY(!page.TilesComplete());
        // The centre stays blue while factor-1 tiles are missing, so the factor-2 tiles already
        // loaded are drawn in their place.
        QVERIFY2(ColourNear(MiddleOf(viewer), TileColour(2)), qPrintable(MiddleOf(viewer).name()));

        *hold = false;
        // Once released, the held requests finish and the factor-1 tiles replace the coarser ones
        // in the middle of the view.
        QTRY_VERIFY_WITH_TIMEOUT(page.TilesComplete(), 15000);
        QVERIFY2(ColourNear(MiddleOf(viewer), TileColour(1)), qPrintable(MiddleOf(viewer).name()));
        // Requests that were held only long enough still count as successes, not failures.
        QCOMPARE(loader.RequestsFailed(), 0);
    }
};

FOLIANNE_TEST(TestDeepZoom)
#include "tst_deepzoom.moc"
