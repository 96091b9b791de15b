// Image API 1.x services in the window: asked in their own syntax ("native"
// for the default quality), as a strict 1.1 server (which refuses "default")
// wants, for the thumbnails, the full view and its tiles.
#include "TestWindow.h"
#include "app/FullImagePage.h"
#include "app/GalleryPage.h"
#include "app/MainForm.h"
#include "document/TileLoader.h"
#include "support/TestMain.h"
#include "viewer/ImageViewerTarnix.h"

#include <QBuffer>
#include <QTabWidget>
#include <QTest>
#include <httplib.h>

namespace {

// The picture size the strict server claims. The same 4000 and 3000 are also written as literals
// in the information document and in the manifest's canvases, so a change here must be made there
// too.
constexpr int FullWidth = 4000;
constexpr int FullHeight = 3000;
// The strict server sends WholeColour for the region "full" at whatever size is asked, and
// TileColour for any "x,y,w,h" region. The viewer's middle pixel therefore shows whether tiles
// have been drawn over the whole picture.
const QColor WholeColour(128, 128, 128); // the whole picture, at any size
const QColor TileColour(0, 200, 0);      // a tile

// Encodes a single-colour picture of the given size. JPEG is lossy, so the colours read back are
// only close to the ones given, which is why ColourNear allows a tolerance.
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

// "full" or "x,y,w,h".
QRect RegionOf(const QString& text)
{
    // "full" gives the whole 4000 x 3000 rectangle. Four comma-separated parts are read with
    // toInt, so "256,0,256,256" gives QRect(256,0,256,256). Anything else gives a null QRect,
    // which is invalid, and the handler then answers 400.
    if (text == QLatin1String("full"))
        return QRect(0, 0, FullWidth, FullHeight);
    const QStringList p = text.split(QLatin1Char(','));
    return p.size() == 4 ? QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()) : QRect();
}

// "full", "w,", ",h", "w,h" or "!w,h" of a region, as Image API 1.1 knows them.
QSize SizeOf(QString text, const QRect& region)
{
    // For "full", the size of the region itself is returned, e.g. 256 x 256 for a tile region.
    if (text == QLatin1String("full"))
        return region.size();
    // "!w,h" asks for the largest size inside a w x h box that keeps the region's proportions. The
    // scale is the smaller of the two ratios: region 4000 x 3000 with "!800,800" gives s =
    // min(0.2, 0.267) = 0.2, so 800 x 600.
    const bool fit = text.startsWith(QLatin1Char('!'));
    if (fit)
        text.remove(0, 1);
    const QStringList p = text.split(QLatin1Char(','));
    // Words without exactly one comma, such as "max" or "pct:50", and any empty region give a null
    // size. The handler answers that with 400, as a 1.1 server that does not know these forms
    // would.
    if (p.size() != 2 || region.isEmpty())
        return {};
    const int w = p[0].toInt();
    const int h = p[1].toInt();
    if (fit && w > 0 && h > 0) {
        const double s = qMin(double(w) / region.width(), double(h) / region.height());
        return {qMax(1, qRound(region.width() * s)), qMax(1, qRound(region.height() * s))};
    }
    // With both sides given, the size is taken exactly as asked, and the proportions are not kept.
    if (w > 0 && h > 0)
        return {w, h};
    // "w," derives the height from the region's proportions: region 4000 x 3000 with "400," gives
    // 300. qMax keeps at least one pixel for very thin regions.
    if (w > 0)
        return {w, qMax(1, qRound(double(w) * region.height() / region.width()))};
    if (h > 0)
        return {qMax(1, qRound(double(h) * region.width() / region.height())), h};
    // Bare "," and zero or negative sides end here with a null size.
    return {};
}

// True when each channel differs by less than 24, which allows for JPEG rounding of a flat colour.
bool ColourNear(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

// Runs the whole window against a strict Image API 1.1 server and checks that every picture
// request uses 1.1 syntax.
class TestImageApi1 : public QObject {
    Q_OBJECT

    // A strict Image API 1.1 server under /v11/<id>/ on the window's server:
    // a 1.1 information document (tile_width, scale_factors), and pictures
    // only in the quality "native"; "default" (a 2.x word) is refused with 400.
    static void ServeStrict11(TTestWindow& w)
    {
        // The root is captured by value, so each information document's @id points back to
        // /v11/<id> on this same server.
        const QString root = w.fx.server.Url("/v11/");
        w.fx.server.HandlePrefix("/v11/", [root](const httplib::Request& req, httplib::Response& res) {
            // Empty parts are skipped. "/v11/p0/info.json" gives three parts, and a picture path
            // gives six: v11, id, region, size, rotation, quality.format.
            const QStringList parts = QString::fromStdString(req.path).split('/', Qt::SkipEmptyParts);
            // The 1.1 information document offers 256-pixel tiles, scale factors 1 to 8, and only
            // the qualities "native" and "color".
            if (parts.size() == 3 && parts[2] == QLatin1String("info.json")) {
                const QByteArray info =
                    "{\"@context\":\"http://library.stanford.edu/iiif/image-api/1.1/context.json\",\"@id\":\""
                    + (root + parts[1]).toUtf8()
                    + "\",\"width\":4000,\"height\":3000,\"tile_width\":256,\"tile_height\":256,"
                      "\"scale_factors\":[1,2,4,8],\"formats\":[\"jpg\"],\"qualities\":[\"native\",\"color\"],"
                      "\"profile\":\"http://library.stanford.edu/iiif/image-api/1.1/compliance.html#level1\"}";
                res.set_content(info.toStdString(), "application/json");
                return;
            }
            // Only six-part paths are parsed. The rotation part is never checked.
            const QRect region = parts.size() == 6 ? RegionOf(parts[2]) : QRect();
            const QSize size = region.isValid() ? SizeOf(parts[3], region) : QSize();
            // The order of these tests matters. parts[5] exists only for six parts, and
            // !size.isValid() is already true whenever there were not six, so the quality is read
            // only when it exists. Sizes over 4000 on either side are refused as well.
            if (!size.isValid() || parts[5] != QLatin1String("native.jpg") || size.width() > 4000 || size.height() > 4000) {
                res.status = 400;
                res.set_content("Bad request: quality or size not supported", "text/plain");
                return;
            }
            // The colour is chosen from the region text alone: grey for "full", green for any
            // tile.
            res.set_content(Jpeg(size, parts[2] == QLatin1String("full") ? WholeColour : TileColour).toStdString(),
                            "image/jpeg");
        });
    }

    // Two canvases served by it: the first names the 1.1 context, the second
    // only a 1.0 compliance profile (no context), as older manifests do.
    static QByteArray Manifest(TTestWindow& w)
    {
        // Both canvases are 4000 x 3000, and their resources already name the 1.1 form
        // ".../full/full/0/native.jpg".
        QByteArrayList canvases;
        for (int i = 0; i < 2; ++i) {
            const QByteArray id = w.fx.server.Url(QStringLiteral("/v11/p%1").arg(i)).toUtf8();
            // Canvas 0 carries the 1.1 context and a 1.1 profile. Canvas 1 carries only a profile
            // address with no version in it. The test expects both to be read as version 1.
            const QByteArray service = i == 0
                ? "{\"@context\":\"http://library.stanford.edu/iiif/image-api/1.1/context.json\",\"@id\":\"" + id
                    + "\",\"profile\":\"http://library.stanford.edu/iiif/image-api/1.1/compliance.html#level1\"}"
                : "{\"@id\":\"" + id + "\",\"profile\":\"http://library.stanford.edu/iiif/image-api/compliance.html#level1\"}";
            // Each canvas's service id is an address under /v11/ on the window's server, which
            // ServeStrict11 answers.
            canvases << "{\"@id\":\"http://example.org/v11/c" + QByteArray::number(i)
                    + "\",\"@type\":\"sc:Canvas\",\"label\":\"Folio " + QByteArray::number(i + 1)
                    + "\",\"width\":4000,\"height\":3000,\"images\":[{\"@type\":\"oa:Annotation\","
                      "\"motivation\":\"sc:painting\",\"on\":\"http://example.org/v11/c" + QByteArray::number(i)
                    + "\",\"resource\":{\"@id\":\"" + id + "/full/full/0/native.jpg\",\"@type\":\"dctypes:Image\","
                      "\"format\":\"image/jpeg\",\"service\":" + service + "}}]}";
        }
        // A Presentation 2 manifest with a single sequence holding both canvases.
        return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
               "\"@id\":\"http://example.org/v11\",\"label\":\"Strict 1.1\",\"sequences\":[{\"canvases\":["
            + canvases.join(',') + "]}]}";
    }

    // The picture requests the server refused.
    static QStringList Refused(const TTestWindow& w)
    {
        // Every /v11/ request that is neither an information document nor a "native.jpg" picture
        // is one the quality rule refused. A native.jpg request refused for its size is not listed
        // here.
        QStringList refused;
        for (const TRecordedRequest& r : w.fx.server.Requests())
            if (r.path.startsWith(QLatin1String("/v11/")) && !r.path.endsWith(QLatin1String("/info.json"))
                && !r.path.endsWith(QLatin1String("/native.jpg")))
                refused << r.path;
        return refused;
    }

private slots:
    // Thumbnails, the full view and its tiles all come from the strict server.
    void strictServerShowsEveryPicture()
    {
        // The window fixture: the form, its scripted prompt and its test server.
        TTestWindow w;
        TMainForm& f = *w.form;
        // The handler is installed before the document opens, so the first thumbnail and
        // information requests find it.
        ServeStrict11(w);
        w.Open(w.Serve("/v11.json", Manifest(w)));
        QVERIFY(f.IsDocumentOpen());
        QVERIFY(w.prompt.Log().isEmpty());
        QCOMPARE(f.Document()->PictureCount(), 2);
        // Each row must be free of missing parts, be seen as version 1 from either service form,
        // load its thumbnail without an error, and show no note in its gallery cell.
        for (int row = 0; row < 2; ++row) {
            const TPictureRow& picture = f.Document()->Picture(row);
            QVERIFY(picture.Missing.isEmpty());
            QCOMPARE(picture.ImageApiVersion, 1);
            // ThumbError and Bitmap are read only after the row stops being Dirty, and up to 10 s
            // are allowed for that.
            QTRY_VERIFY2_WITH_TIMEOUT(!f.Document()->Picture(row).Dirty, qPrintable(QString::number(row)), 10000);
            QVERIFY2(f.Document()->Picture(row).ThumbError.isEmpty(), qPrintable(f.Document()->Picture(row).ThumbError));
            QVERIFY(!f.Document()->Picture(row).Bitmap.isNull());
            QCOMPARE(Ctl<TGalleryPage>(f, "GalleryPage")->CellNote(row), QString());
        }

        // The full view: the picture, then its tiles once enlarged past its resolution.
        TFullImagePage& page = *Ctl<TFullImagePage>(f, "FullImagePage");
        TImageViewerTarnix& viewer = *page.Viewer();
        // FitFullImage is called only once the viewer is visible and wider than 300 pixels, so it
        // works on a laid-out viewport.
        Ctl<QTabWidget>(f, "TabControlDocDetail")->setCurrentWidget(Ctl<QWidget>(f, "GalleryTabItem"));
        QTRY_VERIFY(viewer.isVisible() && viewer.ViewportSize().width() > 300);
        page.FitFullImage();
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.Bitmap().isNull(), 10000);
        // The 1.1 information document gives the full size and the tiles.
        QTRY_COMPARE_WITH_TIMEOUT(page.FullImageSize(), QSize(FullWidth, FullHeight), 10000);
        // The tile loader took the version from the 1.1 information document.
        QCOMPARE(page.TileLoader()->Image().version, 1);
        // The fitted picture must be narrower than the full width, so the zoom factor below is
        // greater than 1.
        const int bitmapWidth = viewer.Bitmap().width();
        QVERIFY(bitmapWidth > 0 && bitmapWidth < FullWidth);
        const QSize view = viewer.ViewportSize();
        // Zooms about the viewport's centre by full width over fitted width. For a fitted width of
        // 800 the factor is 5, one screen pixel per source pixel, hence scale factor 1 below.
        viewer.ZoomAt(QPointF(view.width() / 2.0, view.height() / 2.0), float(FullWidth) / bitmapWidth);
        QCOMPARE(page.TileScaleFactor(), 1);
        QVERIFY(!page.WantedTiles().isEmpty());
        for (const TTileRequest& tile : page.WantedTiles()) {
            // Tiles are 256 wide except in the last column: the tile at x = 3840 is 4000 - 3840 =
            // 160 wide.
            QCOMPARE(tile.size.width(), qMin(256, FullWidth - tile.region.x())); // the document's tile size
            // Every tile asks for rotation 0 in the quality "native".
            QVERIFY2(tile.url.endsWith(QLatin1String("/0/native.jpg")), qPrintable(tile.url));
        }
        // Waits up to 15 s for every wanted tile to be cached and drawn.
        QTRY_VERIFY_WITH_TIMEOUT(page.TileLoader()->AllWantedCached() && page.TilesComplete(), 15000);
        // A green middle pixel means tiles have replaced the grey whole picture there.
        const QImage grabbed = viewer.viewport()->grab().toImage();
        const QColor middle = grabbed.pixelColor(grabbed.width() / 2, grabbed.height() / 2);
        QVERIFY2(ColourNear(middle, TileColour), qPrintable(middle.name()));

        // Nothing was asked in another syntax.
        QCOMPARE(Refused(w), QStringList());
        // No failure was reported to the user at any point.
        QVERIFY(w.prompt.Log().isEmpty());
    }
};

FOLIANNE_TEST(TestImageApi1)
#include "tst_imageapi1.moc"
