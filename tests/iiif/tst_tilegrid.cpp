// Deep zoom arithmetic: information documents read into TImageInfo, the scale
// factor chosen for a display scale, and the tiles requested for a view.
#include "iiif/TileGrid.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegion>
#include <QTest>
#include <limits>

// QTest data columns and QFETCH need the type registered as a metatype, so that rows can carry
// whole TImageInfo values.
Q_DECLARE_METATYPE(TImageInfo)

// A call of the tile arithmetic answers within 5 ms, whatever the document;
// a debug build under the sanitizers runs several times slower.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr qint64 kCallBoundUs = 5000;
#else
// The bound applies to each VisibleTiles call timed in hostileInfo; reading the document there has
// its own bound of 2 s.
constexpr qint64 kCallBoundUs = 50000;
#endif

namespace {

using TTileList = QVector<TImageInfo::TTiles>;

// Builds an image description by hand. The id is fixed so that every expected URL starts with it,
// and PrepareImageInfo runs last so it sees every field just set. The level defaults to 2, and
// sizes-only rows pass 0.
TImageInfo Info(int version, int width, int height, const TTileList& tiles, const QVector<QSize>& sizes = {},
                int level = 2)
{
    TImageInfo info;
    info.version = version;
    info.id = QStringLiteral("http://x/img");
    info.width = width;
    info.height = height;
    info.tiles = tiles;
    info.sizes = sizes;
    info.level = level;
    PrepareImageInfo(info);
    return info;
}

// Sets the size limits on a description that is already prepared. The limit rows of
// bestScaleFactor and visibleTiles show that the tile functions take them into account when
// called. A maxHeight of 0 is taken as maxWidth, as the row "maxWidth limits the height too"
// shows.
TImageInfo WithLimits(TImageInfo info, int maxWidth, int maxHeight = 0, int maxArea = 0)
{
    info.maxWidth = maxWidth;
    info.maxHeight = maxHeight;
    info.maxArea = maxArea;
    return info;
}

// 6000 x 4000, 512 tiles at 1..16.
TImageInfo Landscape(int version = 2) { return Info(version, 6000, 4000, {{512, 512, {1, 2, 4, 8, 16}}}); }

// The sizes of a level 0 service without tiles: widths doubling from 400 to 3200, then the full
// 6976 x 5074.
const QVector<QSize> OsdSizes = {{400, 291}, {800, 582}, {1600, 1164}, {3200, 2328}, {6976, 5074}};

// "4:0,0,2048,2048 512x512 <url>": factor, region, returned size, URL.
QString Describe(const TTileRequest& r)
{
    // Region is in full-resolution pixels and size in returned pixels, so their ratio is the
    // factor: a region 1904 wide at factor 4 is returned 476 wide.
    return QStringLiteral("%1:%2,%3,%4,%5 %6x%7 %8")
        .arg(r.scaleFactor)
        .arg(r.region.x())
        .arg(r.region.y())
        .arg(r.region.width())
        .arg(r.region.height())
        .arg(r.size.width())
        .arg(r.size.height())
        .arg(r.url);
}

// Writes tile entries the way the tiles column of readInfo expects them, e.g.
// "512x512:1,2,4;1024x2048:8,16". Each entry is its width x height and its factors, and entries
// are joined by ';'.
QString DescribeTiles(const TTileList& tiles)
{
    QStringList parts;
    for (const TImageInfo::TTiles& t : tiles) {
        QStringList factors;
        for (int s : t.scaleFactors)
            factors << QString::number(s);
        parts << QStringLiteral("%1x%2:%3").arg(t.width).arg(t.height).arg(factors.join(u','));
    }
    return parts.join(u';');
}

// Writes sizes as "150x100,600x400", the form of the sizes column of readInfo; an empty list gives
// an empty string.
QString DescribeSizes(const QVector<QSize>& sizes)
{
    QStringList parts;
    for (const QSize& s : sizes)
        parts << QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
    return parts.join(u',');
}

// An information document of version 3 whose "tiles" and "sizes" are given as
// JSON text; the largest size a document can give, with maxWidth 1.
QByteArray HostileInfo(const QByteArray& tiles, const QByteArray& sizes = "[]", const char* profile = "level1")
{
    // Width and height are the int maximum, so the product of any tile side and factor above 1
    // leaves the int range. maxWidth 1, with no maxHeight, bounds both sides and forces every
    // request down to a 1 x 1 image, which hostileInfo checks. Callers pass "level0" for a service
    // with sizes only.
    return "{\"@context\":\"http://iiif.io/api/image/3/context.json\",\"id\":\"http://x/h\",\"type\":\"ImageService3\","
           "\"profile\":\""
        + QByteArray(profile) + "\",\"width\":2147483647,\"height\":2147483647,\"maxWidth\":1,\"tiles\":" + tiles
        + ",\"sizes\":" + sizes + "}";
}

// [first, first + step, ...] with count numbers.
QByteArray NumberList(qint64 first, qint64 step, int count)
{
    // The step is qint64, so first + i * step is computed without int overflow;
    // NumberList(1000000, -1, 1000000) gives 1000000 down to 1. The reserve is only an estimate of
    // eight characters a number.
    QByteArray out("[");
    out.reserve(count * 8 + 2);
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += QByteArray::number(first + i * step);
    }
    return out + ']';
}

// "tile width 1 at these factors" as one entry of "tiles".
QByteArray OneEntry(const QByteArray& factors, int width = 1)
{
    // e.g. OneEntry("[1,2]") gives [{"width":1,"scaleFactors":[1,2]}]. With no height the tiles
    // are square, as the "tiles without height" row reads them.
    return "[{\"width\":" + QByteArray::number(width) + ",\"scaleFactors\":" + factors + "}]";
}

} // namespace

class TestTileGrid : public QObject {
    Q_OBJECT

private slots:
    // A row either names a fixture file or gives the document text, and the other columns are what
    // the read must yield. The rows show that the id loses a trailing slash and that factors come
    // sorted without duplicates. A level of -1 means none could be determined. Rows with ok false
    // check only that the read fails.
    void readInfo_data()
    {
        QTest::addColumn<QString>("file"); // in ../shared/fixtures/info; empty: body below
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("tiles");
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<int>("level");
        QTest::addColumn<QList<int>>("limits"); // maxWidth, maxHeight, maxArea

        const QList<int> none{0, 0, 0};
        QTest::newRow("2.1 full example") << "*-full-example.json" << QByteArray() << true << 2
                                          << "http://www.example.org/image-service/abcd1234/"
                                             "1E34750D-38DB-4825-A38A-B60A345E591C"
                                          << QSize(6000, 4000) << "512x512:1,2,4;1024x2048:8,16"
                                          << "150x100,600x400,3000x2000" << 2 << none;
        QTest::newRow("level 0, float sizes") << "gdz-ppn497825848-float-sizes.json" << QByteArray() << true << 2
                                              << "https://images.sub.uni-goettingen.de/iiif/image/gdz:PPN497825848:00000001"
                                              << QSize(3560, 5184) << "512x512:1,2,4,8,16"
                                              << "223x324,445x648,890x1296,1780x2592,3560x5184" << 0 << none;
        QTest::newRow("level 0, sizes only") << "osd-iiif2-sizes-level0.json" << QByteArray() << true << 2
                                             << "http://localhost:8000/test/data/iiif_2_0_sizes" << QSize(6976, 5074)
                                             << "" << "400x291,800x582,1600x1164,3200x2328,6976x5074" << 0 << none;
        QTest::newRow("tiles without height") << "osd-iiif2-tiled-xmp.json" << QByteArray() << true << 2
                                              << "http://localhost:8000/test/data/iiif_2_0_tiled" << QSize(775, 1024)
                                              << "256x256:1,2,4,8" << "" << 1 << none;
        // Image API 1.x: one tile size and its factors at the top level, no sizes.
        QTest::newRow("Image API 1.1") << "osd-iiif11-tiled.json" << QByteArray() << true << 1
                                       << "http://localhost:8000/test/data/iiif_1_1_tiled" << QSize(775, 1024)
                                       << "256x256:1,2,4,8,16,32" << "" << 2 << none;
        // Version 1.0 has neither @context nor @id. The version comes out as 1 and the id stays
        // empty, since "identifier" is not used, and tile_width alone gives square tiles.
        QTest::newRow("Image API 1.0, no @id")
            << "" << J("{'identifier':'f1','width':6000,'height':4000,'tile_width':512,'scale_factors':[1,2,4],"
                       "'formats':['jpg'],'qualities':['native'],"
                       "'profile':'http://library.stanford.edu/iiif/image-api/compliance.html#level1'}")
            << true << 1 << "" << QSize(6000, 4000) << "512x512:1,2,4" << "" << 1 << none;
        // tile_height gives the tiles their own height, the factors [4,1,2] come out sorted, and
        // with no profile the level is -1.
        QTest::newRow("Image API 1.1, tiles of another height")
            << "" << J("{'@context':'http://library.stanford.edu/iiif/image-api/1.1/context.json','@id':'http://x/v11/',"
                       "'width':1000,'height':800,'tile_width':256,'tile_height':128,'scale_factors':[4,1,2]}")
            << true << 1 << "http://x/v11" << QSize(1000, 800) << "256x128:1,2,4" << "" << -1 << none;
        // A version 1 context hosted at the same site as the later versions still reads as version
        // 1; with nothing listed there are no tiles.
        QTest::newRow("Image API 1 context at iiif.io")
            << "" << J("{'@context':'http://iiif.io/api/image/1/context.json','@id':'http://x/v1','width':10,'height':20}")
            << true << 1 << "http://x/v1" << QSize(10, 20) << "" << "" << -1 << none;
        // The version 1 keys are ignored in a version 2 document, so no tiles result.
        QTest::newRow("tile_width read in version 1 only")
            << "" << J("{'@context':'http://iiif.io/api/image/2/context.json','@id':'http://x/f','width':10,'height':20,"
                       "'tile_width':256,'scale_factors':[1,2]}")
            << true << 2 << "http://x/f" << QSize(10, 20) << "" << "" << -1 << none;
        // A fixture whose context matches no known version is refused.
        QTest::newRow("bad context") << "zimeon-20-bad-context.json" << QByteArray() << false << 0 << "" << QSize()
                                     << "" << "" << 0 << none;

        // Version 3 reads "id" and "maxWidth". The duplicate 2 in [4,1,2,2] is dropped, and the
        // tile keeps its 256 x 512 shape.
        QTest::newRow("version 3")
            << "" << J("{'@context':'http://iiif.io/api/image/3/context.json','id':'https://example.org/iiif/3/p1/',"
                       "'type':'ImageService3','protocol':'http://iiif.io/api/image','profile':'level1',"
                       "'width':4000,'height':3000,'maxWidth':2000,"
                       "'tiles':[{'width':256,'height':512,'scaleFactors':[4,1,2,2]}],"
                       "'sizes':[{'width':500,'height':375}]}")
            << true << 3 << "https://example.org/iiif/3/p1" << QSize(4000, 3000) << "256x512:1,2,4" << "500x375" << 1
            << QList<int>{2000, 0, 0};
        // In version 2 the limits come from the object inside the profile array, and its first
        // element gives level 2.
        QTest::newRow("version 2 limits in the profile")
            << "" << J("{'@context':'http://iiif.io/api/image/2/context.json','@id':'http://x/i','width':100,'height':50,"
                       "'profile':['http://iiif.io/api/image/2/level2.json',{'maxWidth':1000,'maxHeight':800,'maxArea':500000}]}")
            << true << 2 << "http://x/i" << QSize(100, 50) << "" << "" << 2 << QList<int>{1000, 800, 500000};
        // Without a context the version comes from the type, 3 here, and the level comes from the
        // profile "level0".
        QTest::newRow("no context, type 3")
            << "" << J("{'id':'http://x/a','type':'ImageService3','profile':'level0','width':10,'height':20}") << true
            << 3 << "http://x/a" << QSize(10, 20) << "" << "" << 0 << none;
        // With neither a context nor a type, a version 2 profile name gives both the version and
        // level 1.
        QTest::newRow("no context, profile of 2")
            << "" << J("{'@id':'http://x/b','profile':'http://iiif.io/api/image/2/level1.json','width':10,'height':20}")
            << true << 2 << "http://x/b" << QSize(10, 20) << "" << "" << 1 << none;
        // A tile of width 0 is not kept, which leaves no tiles, and with no profile the level is
        // -1.
        QTest::newRow("unknown level") << "" << J("{'@context':'http://iiif.io/api/image/2/context.json','@id':'http://x/c',"
                                                  "'width':10,'height':20,'tiles':[{'width':0,'scaleFactors':[1]}]}")
                                       << true << 2 << "http://x/c" << QSize(10, 20) << "" << "" << -1 << none;
        // Text that is not JSON is refused, and so are a top-level array and documents without a
        // width or without any id.
        QTest::newRow("not JSON") << "" << QByteArray("{'@id'") << false << 0 << "" << QSize() << "" << "" << 0 << none;
        QTest::newRow("an array") << "" << QByteArray("[]") << false << 0 << "" << QSize() << "" << "" << 0 << none;
        QTest::newRow("no width") << "" << J("{'@context':'http://iiif.io/api/image/2/context.json','@id':'http://x/d','height':20}")
                                  << false << 0 << "" << QSize() << "" << "" << 0 << none;
        QTest::newRow("no id") << "" << J("{'@context':'http://iiif.io/api/image/3/context.json','width':10,'height':20}")
                               << false << 0 << "" << QSize() << "" << "" << 0 << none;
        {
            // Every tile's address repeats the id: the longest one read is kMaxIdChars.
            const QByteArray longest = "http://x/" + QByteArray(kMaxIdChars - 9, 'i');
            // The prefix before the run of 'i' has 9 characters, so this id is exactly kMaxIdChars
            // long and is still read. The next row adds one character, and then the whole document
            // is refused.
            QTest::newRow("the longest id")
                << "" << J("{'@context':'http://iiif.io/api/image/3/context.json','id':'") + longest + J("','width':10,'height':20}")
                << true << 3 << QString::fromLatin1(longest) << QSize(10, 20) << "" << "" << -1 << none;
            QTest::newRow("an id a character longer")
                << "" << J("{'@context':'http://iiif.io/api/image/3/context.json','id':'") + longest + J("j','width':10,'height':20}")
                << false << 0 << "" << QSize() << "" << "" << 0 << none;
        }
        // Members of the wrong JSON kind are passed over: tiles given as an object, a size that is
        // a bare number, a size with a text width and a maxWidth in text. They leave their fields
        // empty or 0, and the document is still read.
        QTest::newRow("tiles of the wrong kind")
            << "" << J("{'@context':'http://iiif.io/api/image/2/context.json','@id':'http://x/e','width':10,'height':20,"
                       "'tiles':{'width':512},'sizes':[7,{'width':'a','height':3}],'profile':{'maxWidth':'big'}}")
            << true << 2 << "http://x/e" << QSize(10, 20) << "" << "" << -1 << none;
    }
    // On a failed read the test checks that an error text is set and that width, set to 99
    // beforehand, is back to 0. A failure therefore does not leave an earlier width behind.
    void readInfo()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        if (!file.isEmpty()) {
            QString path = testmain::SharedFixture(QStringLiteral("info/") + file);
            if (file.contains(u'*')) { // named by a pattern: the one file that matches it
                const QString dir = testmain::SharedFixture(QStringLiteral("info"));
                const QStringList found = dir.isEmpty() ? QStringList() : QDir(dir).entryList({file}, QDir::Files);
                // No match or several matches leave the path empty, so the row is skipped just as
                // when the fixture folder is missing.
                path = found.size() == 1 ? QDir(dir).filePath(found.first()) : QString();
            }
            if (path.isEmpty())
                QSKIP("../shared/fixtures is not available");
            QFile f(path);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
            body = f.readAll();
        }
        TImageInfo info;
        info.width = 99; // left over from an earlier read
        QString error;
        QCOMPARE(ReadImageInfo(body, info, &error), ok);
        if (!ok) {
            QVERIFY(!error.isEmpty());
            QCOMPARE(info.width, 0);
            return;
        }
        QFETCH(int, version);
        QFETCH(QString, id);
        QFETCH(QSize, size);
        QFETCH(QString, tiles);
        QFETCH(QString, sizes);
        QFETCH(int, level);
        QFETCH(QList<int>, limits);
        QCOMPARE(info.version, version);
        QCOMPARE(info.id, id);
        QCOMPARE(QSize(info.width, info.height), size);
        QCOMPARE(DescribeTiles(info.tiles), tiles);
        QCOMPARE(DescribeSizes(info.sizes), sizes);
        QCOMPARE(info.level, level);
        QCOMPARE((QList<int>{info.maxWidth, info.maxHeight, info.maxArea}), limits);
    }

    // The rows follow one rule: take the largest available factor f whose 1/f is still at least
    // the scale. When no factor reaches the scale, take the smallest factor. At 0.3, 1/2 = 0.5
    // qualifies and 1/4 = 0.25 does not, giving 2; at exactly 0.25, 4 qualifies. A scale of 0
    // gives the top factor.
    void bestScaleFactor_data()
    {
        QTest::addColumn<TImageInfo>("info");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("factor");

        QTest::newRow("scale 1") << Landscape() << 1.0 << 1;
        QTest::newRow("beyond the full resolution") << Landscape() << 3.0 << 1;
        QTest::newRow("exactly 1/2") << Landscape() << 0.5 << 2;
        QTest::newRow("between 1/4 and 1/2") << Landscape() << 0.3 << 2;
        QTest::newRow("just above 1/4") << Landscape() << 0.26 << 2;
        QTest::newRow("exactly 1/4") << Landscape() << 0.25 << 4;
        QTest::newRow("just below 1/4") << Landscape() << 0.2499 << 4;
        QTest::newRow("exactly 1/16") << Landscape() << 1.0 / 16 << 16;
        QTest::newRow("far out: the top factor") << Landscape() << 0.001 << 16;
        QTest::newRow("no scale: the top factor") << Landscape() << 0.0 << 16;
        QTest::newRow("two tile entries") << Info(2, 6000, 4000, {{512, 512, {1, 2, 4}}, {1024, 2048, {8, 16}}}) << 0.1
                                          << 8;
        QTest::newRow("factors from 2") << Info(2, 6000, 4000, {{512, 512, {2, 4}}}) << 1.0 << 2;
        // Without tiles the factors are powers of 2 up to the one where the whole image fits a
        // single 512 tile. 3000 / 8 = 375 makes 8 the top factor, and a 512 x 300 image has only
        // 1.
        QTest::newRow("no tiles: powers of 2") << Info(3, 3000, 2000, {}) << 0.2 << 4;
        QTest::newRow("no tiles: up to one 512 tile") << Info(3, 3000, 2000, {}) << 0.01 << 8;
        QTest::newRow("no tiles, small image") << Info(3, 512, 300, {}) << 0.01 << 1;
        // With maxWidth 600, a 1024 tile at factor 1 or 2 comes back 1024 wide, over the limit.
        // The smallest factor left is 4, from the 512 entry.
        QTest::newRow("maxWidth: up to narrower tiles")
            << WithLimits(Info(2, 6000, 4000, {{1024, 1024, {1, 2}}, {512, 512, {4, 8, 16}}}), 600) << 1.0 << 4;
        // With no maxHeight, 600 bounds the height too. Tiles 1024 high come back 1024 high up to
        // factor 8, where the clipped 2000 x 8000 image gives 250 x 1000. Only at 16 do they
        // shrink to 125 x 500.
        QTest::newRow("maxWidth limits the height too")
            << WithLimits(Info(2, 2000, 8000, {{256, 1024, {1, 2, 4, 8, 16}}}), 600) << 1.0 << 16;
        // maxHeight 1024 lets the 256 x 1024 tile through at factor 1.
        QTest::newRow("maxHeight of its own")
            << WithLimits(Info(2, 2000, 8000, {{256, 1024, {1, 2, 4, 8, 16}}}), 600, 1024) << 1.0 << 1;
        // A 512 x 512 tile has 262144 pixels, over the area 100000, at every factor below 16. At
        // 16 the whole image comes back 375 x 250 = 93750.
        QTest::newRow("maxArea") << WithLimits(Landscape(), 0, 0, 100000) << 1.0 << 16;
        // With sizes only, the chosen size is the smallest listed width that is at least the full
        // width times the scale: 800 for 697.6. The factor is the full width over it, rounded
        // down, so 6976 / 800 = 8.72 gives 8. A scale beyond every size takes the largest, the
        // full size, with factor 1.
        QTest::newRow("sizes only, zoomed out") << Info(2, 6976, 5074, {}, OsdSizes, 0) << 0.1 << 8;
        QTest::newRow("sizes only, zoomed in") << Info(2, 6976, 5074, {}, OsdSizes, 0) << 2.0 << 1;
    }
    void bestScaleFactor()
    {
        QFETCH(TImageInfo, info);
        QFETCH(double, scale);
        QFETCH(int, factor);
        QCOMPARE(BestScaleFactor(info, scale), factor);
    }

    // Each request is one grid cell of the chosen factor, clipped to the image. Its URL gives the
    // region, then the width alone in versions 1 and 2 ("512,") or width and height in version 3,
    // then "default" quality. Requests come nearest to the view centre first, starting with the
    // tile that holds the centre. When one cell covers the whole image, the region is written
    // "full".
    void visibleTiles_data()
    {
        QTest::addColumn<TImageInfo>("info");
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QStringList>("tiles"); // in request order, as Describe writes them

        QTest::newRow("scale 1, top left") << Landscape() << QRectF(0, 0, 1000, 600) << 1.0
                                           << QStringList{
                                                  "1:0,0,512,512 512x512 http://x/img/0,0,512,512/512,/0/default.jpg",
                                                  "1:512,0,512,512 512x512 http://x/img/512,0,512,512/512,/0/default.jpg",
                                                  "1:0,512,512,512 512x512 http://x/img/0,512,512,512/512,/0/default.jpg",
                                                  "1:512,512,512,512 512x512 http://x/img/512,512,512,512/512,/0/default.jpg",
                                              };
        // The 30 x 30 view straddles the corner at 512,512, so it touches four tiles. Its centre
        // 515,515 lies in the tile at 512,512, which comes first.
        QTest::newRow("across tile borders, nearest first")
            << Landscape() << QRectF(500, 500, 30, 30) << 1.0
            << QStringList{
                   "1:512,512,512,512 512x512 http://x/img/512,512,512,512/512,/0/default.jpg",
                   "1:512,0,512,512 512x512 http://x/img/512,0,512,512/512,/0/default.jpg",
                   "1:0,512,512,512 512x512 http://x/img/0,512,512,512/512,/0/default.jpg",
                   "1:0,0,512,512 512x512 http://x/img/0,0,512,512/512,/0/default.jpg",
               };
        // The view ends exactly at x 1024, and the tile that starts there is not requested, so the
        // right edge counts as outside.
        QTest::newRow("view ends on a tile border") << Landscape() << QRectF(512, 0, 512, 512) << 1.0
                                                    << QStringList{"1:512,0,512,512 512x512 "
                                                                   "http://x/img/512,0,512,512/512,/0/default.jpg"};
        // 5632 = 11 x 512 and 3584 = 7 x 512. The last tile is cut to what is left of the image,
        // 6000 - 5632 = 368 by 4000 - 3584 = 416, and is returned at that size.
        QTest::newRow("bottom right corner tile")
            << Landscape() << QRectF(5800, 3900, 200, 100) << 1.0
            << QStringList{"1:5632,3584,368,416 368x416 http://x/img/5632,3584,368,416/368,/0/default.jpg"};
        QTest::newRow("view beyond the image is clipped")
            << Landscape() << QRectF(5800, 3900, 2000, 2000) << 1.0
            << QStringList{"1:5632,3584,368,416 368x416 http://x/img/5632,3584,368,416/368,/0/default.jpg"};
        // At factor 4 a cell spans 2048 image pixels. The view 4000..6000 x 3000..4000 meets the
        // columns from 2048 and 4096 and the row from 2048, cut at the border to 1904 and 1952,
        // which come back at a quarter: 476 x 488.
        QTest::newRow("edge tiles at factor 4, version 2")
            << Landscape() << QRectF(4000, 3000, 2000, 1000) << 0.25
            << QStringList{
                   "4:4096,2048,1904,1952 476x488 http://x/img/4096,2048,1904,1952/476,/0/default.jpg",
                   "4:2048,2048,2048,1952 512x488 http://x/img/2048,2048,2048,1952/512,/0/default.jpg",
               };
        QTest::newRow("edge tiles at factor 4, version 3")
            << Landscape(3) << QRectF(4000, 3000, 2000, 1000) << 0.25
            << QStringList{
                   "4:4096,2048,1904,1952 476x488 http://x/img/4096,2048,1904,1952/476,488/0/default.jpg",
                   "4:2048,2048,2048,1952 512x488 http://x/img/2048,2048,2048,1952/512,488/0/default.jpg",
               };
        // Scale 0.3 picks factor 2, whose cells of 1024 pixels come back at 512.
        QTest::newRow("scale between factors")
            << Landscape() << QRectF(1000, 1000, 1000, 500) << 0.3
            << QStringList{
                   "2:1024,1024,1024,1024 512x512 http://x/img/1024,1024,1024,1024/512,/0/default.jpg",
                   "2:1024,0,1024,1024 512x512 http://x/img/1024,0,1024,1024/512,/0/default.jpg",
                   "2:0,1024,1024,1024 512x512 http://x/img/0,1024,1024,1024/512,/0/default.jpg",
                   "2:0,0,1024,1024 512x512 http://x/img/0,0,1024,1024/512,/0/default.jpg",
               };
        // At 0.01 the factor is 16, and a cell of 8192 pixels covers all of 6000 x 4000. The
        // result is one "full" request at 6000 / 16 = 375 by 250.
        QTest::newRow("far out, version 2: one tile, the whole image")
            << Landscape() << QRectF(0, 0, 6000, 4000) << 0.01
            << QStringList{"16:0,0,6000,4000 375x250 http://x/img/full/375,/0/default.jpg"};
        QTest::newRow("far out, version 3") << Landscape(3) << QRectF(0, 0, 6000, 4000) << 0.01
                                            << QStringList{"16:0,0,6000,4000 375x250 http://x/img/full/375,250/0/default.jpg"};
        // 3560 / 16 = 222.5 is rounded up to 223, while 5184 / 16 = 324 is exact.
        QTest::newRow("far out, odd full size: rounded up")
            << Info(2, 3560, 5184, {{512, 512, {1, 2, 4, 8, 16}}}) << QRectF(0, 0, 3560, 5184) << 0.05
            << QStringList{"16:0,0,3560,5184 223x324 http://x/img/full/223,/0/default.jpg"};
        // Factor 8 belongs to the 1024 x 2048 entry, whose cell spans 8192 x 16384 and so covers
        // the whole image, whatever the small view.
        QTest::newRow("two tile entries: the one of the factor")
            << Info(2, 6000, 4000, {{512, 512, {1, 2, 4}}, {1024, 2048, {8, 16}}}) << QRectF(100, 100, 10, 10) << 0.125
            << QStringList{"8:0,0,6000,4000 750x500 http://x/img/full/750,/0/default.jpg"};
        // The view at y 1100..1200 lies in the second row of 1024 high tiles, cut to 1500 - 1024 =
        // 476. At x 240..280 it falls in the columns at 0 and 256, and 256 comes first because the
        // centre x 260 lies in it.
        QTest::newRow("non-square tiles, version 3")
            << Info(3, 1000, 1500, {{256, 1024, {1, 2}}}) << QRectF(240, 1100, 40, 100) << 1.0
            << QStringList{"1:256,1024,256,476 256x476 http://x/img/256,1024,256,476/256,476/0/default.jpg",
                           "1:0,1024,256,476 256x476 http://x/img/0,1024,256,476/256,476/0/default.jpg"};
        // Without tiles, 512 square tiles at powers of 2 are assumed. At 0.5, factor 2 gives cells
        // of 1024, and the 1500 x 1000 view needs two of them in one row.
        QTest::newRow("no tiles: 512 tiles at powers of 2")
            << Info(3, 3000, 2000, {}) << QRectF(0, 0, 1500, 1000) << 0.5
            << QStringList{"2:0,0,1024,1024 512x512 http://x/img/0,0,1024,1024/512,512/0/default.jpg",
                           "2:1024,0,1024,1024 512x512 http://x/img/1024,0,1024,1024/512,512/0/default.jpg"};
        QTest::newRow("no tiles, far out") << Info(3, 3000, 2000, {}) << QRectF(0, 0, 3000, 2000) << 0.1
                                           << QStringList{"8:0,0,3000,2000 375x250 http://x/img/full/375,250/0/default.jpg"};
        // With sizes and no tiles, one full-image request at a listed size answers the view
        // wherever it lies.
        QTest::newRow("sizes only, version 2") << Info(2, 6976, 5074, {}, OsdSizes, 0) << QRectF(100, 100, 50, 50) << 0.1
                                               << QStringList{"8:0,0,6976,5074 800x582 http://x/img/full/800,/0/default.jpg"};
        // 6976 x 0.05 = 348.8 is met by 400, and 6976 / 400 = 17.44 is reported as 17; version 3
        // writes both sides.
        QTest::newRow("sizes only, version 3")
            << Info(3, 6976, 5074, {}, OsdSizes, 0) << QRectF(0, 0, 6976, 5074) << 0.05
            << QStringList{"17:0,0,6976,5074 400x291 http://x/img/full/400,291/0/default.jpg"};
        QTest::newRow("sizes only, exactly a listed width")
            << Info(2, 6976, 5074, {}, OsdSizes, 0) << QRectF(0, 0, 6976, 5074) << 1600.0 / 6976
            << QStringList{"4:0,0,6976,5074 1600x1164 http://x/img/full/1600,/0/default.jpg"};
        QTest::newRow("sizes only, zoomed in: the largest")
            << Info(2, 6976, 5074, {}, OsdSizes, 0) << QRectF(0, 0, 100, 100) << 2.0
            << QStringList{"1:0,0,6976,5074 6976x5074 http://x/img/full/6976,/0/default.jpg"};
        // maxWidth 2000 rules out 3200 and 6976, so the largest allowed size, 1600, is used even
        // when zoomed in.
        QTest::newRow("sizes only, maxWidth")
            << WithLimits(Info(2, 6976, 5074, {}, OsdSizes, 0), 2000) << QRectF(0, 0, 100, 100) << 2.0
            << QStringList{"4:0,0,6976,5074 1600x1164 http://x/img/full/1600,/0/default.jpg"};
        // The same maxWidth 600 as in bestScaleFactor gives factor 4 with 512 tiles: a cell of
        // 2048 pixels returned at 512.
        QTest::newRow("maxWidth: up to narrower tiles")
            << WithLimits(Info(2, 6000, 4000, {{1024, 1024, {1, 2}}, {512, 512, {4, 8, 16}}}), 600)
            << QRectF(0, 0, 100, 100) << 1.0
            << QStringList{"4:0,0,2048,2048 512x512 http://x/img/0,0,2048,2048/512,/0/default.jpg"};
        // With maxWidth 400 every 512 tile is too wide until factor 16, where the whole image
        // comes back 375 wide.
        QTest::newRow("maxWidth: up to the cut top tile") << WithLimits(Landscape(), 400) << QRectF(0, 0, 100, 100) << 1.0
                                                          << QStringList{"16:0,0,6000,4000 375x250 "
                                                                         "http://x/img/full/375,/0/default.jpg"};
        // Even the whole image at factor 16, 375 wide, exceeds maxWidth 100, so nothing is
        // requested.
        QTest::newRow("maxWidth no tile meets") << WithLimits(Landscape(), 100) << QRectF(0, 0, 100, 100) << 1.0
                                                << QStringList{};
        // Image API 1.x: the default quality is "native"; sizes as in version 2.
        QTest::newRow("version 1: native") << Landscape(1) << QRectF(4000, 3000, 2000, 1000) << 0.25
                                           << QStringList{
                                                  "4:4096,2048,1904,1952 476x488 http://x/img/4096,2048,1904,1952/476,/0/native.jpg",
                                                  "4:2048,2048,2048,1952 512x488 http://x/img/2048,2048,2048,1952/512,/0/native.jpg",
                                              };
        QTest::newRow("version 1, far out") << Landscape(1) << QRectF(0, 0, 6000, 4000) << 0.01
                                            << QStringList{"16:0,0,6000,4000 375x250 http://x/img/full/375,/0/native.jpg"};
        QTest::newRow("outside the image") << Landscape() << QRectF(7000, 0, 100, 100) << 1.0 << QStringList{};
        // Scale 0 gives no tiles, even though BestScaleFactor answers 16 for it.
        QTest::newRow("no scale") << Landscape() << QRectF(0, 0, 100, 100) << 0.0 << QStringList{};
    }
    void visibleTiles()
    {
        QFETCH(TImageInfo, info);
        QFETCH(QRectF, visible);
        QFETCH(double, scale);
        QFETCH(QStringList, tiles);
        QStringList got;
        for (const TTileRequest& r : VisibleTiles(info, visible, scale))
            got << Describe(r);
        QCOMPARE(got, tiles);
    }

    // The format argument replaces the jpg extension, for tiled and sizes-only services alike.
    void format_data()
    {
        QTest::addColumn<TImageInfo>("info");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("url");
        QTest::newRow("png, version 2") << Landscape(2) << "png" << "http://x/img/0,0,512,512/512,/0/default.png";
        QTest::newRow("webp, version 3") << Landscape(3) << "webp" << "http://x/img/0,0,512,512/512,512/0/default.webp";
        QTest::newRow("sizes only, png") << Info(3, 6976, 5074, {}, OsdSizes, 0) << "png"
                                         << "http://x/img/full/6976,5074/0/default.png";
    }
    void format()
    {
        QFETCH(TImageInfo, info);
        QFETCH(QString, format);
        QFETCH(QString, url);
        // A 10 x 10 view at scale 1 lies within the first tile, or within the one full request for
        // sizes only, so a single request is expected.
        const QVector<TTileRequest> tiles = VisibleTiles(info, QRectF(0, 0, 10, 10), 1.0, format);
        QCOMPARE(tiles.size(), 1);
        QCOMPARE(tiles.first().url, url);
    }

    // Documents that list far too much, or absurd numbers: the reading keeps
    // what the bounds allow and says what it dropped, and every later call
    // answers at once (the reading of a million factors once took minutes of
    // the window thread in the scale factor choice).
    void hostileInfo_data()
    {
        // The factors column holds the first and last kept levels after sorting, and is empty when
        // no level is kept.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<int>>("factors"); // of levels: the first and the last
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("sizes");
        QTest::addColumn<QStringList>("warnings");

        // Of 1..100000 the first 64 are kept, so the levels run 1..64, and one warning gives the
        // count that was read.
        QTest::newRow("10^5 factors, tile width 1")
            << HostileInfo(OneEntry(NumberList(1, 1, 100000))) << QList<int>{1, 64} << 1 << 0
            << QStringList{"The image information lists 100000 scale factors; the first 64 are used."};
        // With 512 wide tiles no factor up to 64 brings a tile down to maxWidth 1. The check below
        // fails any tile not returned at 1 x 1, so these calls must answer fast and without
        // requests.
        QTest::newRow("10^5 factors, no tile within maxWidth")
            << HostileInfo(OneEntry(NumberList(1, 1, 100000), 512)) << QList<int>{1, 64} << 1 << 0
            << QStringList{"The image information lists 100000 scale factors; the first 64 are used."};
        // The first 64 in document order are 1000000 down to 999937; once sorted, the levels run
        // from 999937 to 1000000.
        QTest::newRow("10^6 factors, descending")
            << HostileInfo(OneEntry(NumberList(1000000, -1, 1000000))) << QList<int>{999937, 1000000} << 1 << 0
            << QStringList{"The image information lists 1000000 scale factors; the first 64 are used."};
        // The cap counts factors across entries. The first 64 all come from the first entry (2, 4,
        // ..., 128), so the second entry keeps none and is dropped, leaving one entry.
        QTest::newRow("10^6 factors over two entries")
            << HostileInfo("[{\"width\":1,\"scaleFactors\":" + NumberList(2, 2, 500000)
                           + "},{\"width\":3,\"scaleFactors\":" + NumberList(1, 2, 500000) + "}]")
            << QList<int>{2, 128} << 1 << 0
            << QStringList{"The image information lists 1000000 scale factors; the first 64 are used."};
        // 100000 entries of one factor each: 64 entries are kept, with factors 1..64, and the
        // warning speaks of tile sizes.
        QByteArray entries("[");
        for (int i = 1; i <= 100000; ++i)
            entries += (i > 1 ? ",{\"width\":256,\"scaleFactors\":[" : "{\"width\":256,\"scaleFactors\":[")
                + QByteArray::number(i) + "]}";
        QTest::newRow("10^5 tile entries") << HostileInfo(entries + ']') << QList<int>{1, 64} << 64 << 0
                                           << QStringList{"The image information lists 100000 tile sizes; the first 64 are used."};
        // 100000 copies of factor 1 collapse to one level and raise no warning, so repeats do not
        // count toward the cap.
        QTest::newRow("10^5 times the same factor")
            << HostileInfo(OneEntry(NumberList(1, 0, 100000))) << QList<int>{1, 1} << 1 << 0 << QStringList{};
        // The expected levels run from 2 to 2147483647, so 0, the negatives and the values beyond
        // the int range are not kept.
        QTest::newRow("factors 0, negative, fractional, huge")
            << HostileInfo(OneEntry("[0,-1,-2147483648,1e300,4294967296,\"2\",null,1.5,2147483647,2147483646]"))
            << QList<int>{2, 2147483647} << 1 << 0 << QStringList{};
        // A tile 2147483647 wide at factor 2147483647 spans about 4.6e18 pixels. That is beyond
        // int but within qint64, which is why the grid check below computes in qint64.
        QTest::newRow("huge tiles at huge factors")
            << HostileInfo(OneEntry("[1,2147483647]", 2147483647)) << QList<int>{1, 2147483647} << 1 << 0
            << QStringList{};
        // The 31 powers from 1 to 2^30 stay under the cap, so all are kept and no warning is
        // given.
        QByteArray powers("[1");
        for (qint64 s = 2; s <= (1 << 30); s *= 2)
            powers += ',' + QByteArray::number(s);
        QTest::newRow("powers of 2, tile width 1")
            << HostileInfo(OneEntry(powers + ']')) << QList<int>{1, 1 << 30} << 1 << 0 << QStringList{};
        // With no tiles and no sizes no level is read, and the per-cell grid check below has no
        // level to match.
        QTest::newRow("no tiles") << HostileInfo("[]") << QList<int>{} << 0 << 0 << QStringList{};
        // One million sizes of height 1 under a level 0 profile; only the first 64 are kept.
        QByteArray sizes("[");
        for (int i = 1; i <= 1000000; ++i)
            sizes += (i > 1 ? ",{\"width\":" : "{\"width\":") + QByteArray::number(i) + ",\"height\":1}";
        QTest::newRow("sizes only, 10^6 sizes")
            << HostileInfo("[]", sizes + ']', "level0") << QList<int>{} << 0 << 64
            << QStringList{"The image information lists 1000000 sizes; the first 64 are used."};
    }
    // Reading must finish within 2 s. VisibleTiles is then called at six scales and three view
    // centres, and each call is timed against kCallBoundUs and checked against the request bounds.
    void hostileInfo()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<int>, factors);
        QFETCH(int, entries);
        QFETCH(int, sizes);
        QFETCH(QStringList, warnings);

        TImageInfo info;
        QElapsedTimer read;
        read.start();
        QVERIFY(ReadImageInfo(body, info));
        QVERIFY2(read.elapsed() < 2000, qPrintable(QStringLiteral("read in %1 ms").arg(read.elapsed())));

        // A 1920 x 1080 view at the top left, the centre and the bottom right,
        // from the deepest zoom to far out.
        const QRectF image(0, 0, info.width, info.height);
        // At 64 the 1920 x 1080 view covers 30 x 17 image pixels, while at 1e-9 it spans about
        // 1.9e12, far wider than the image. Views at both extremes are tried.
        for (const double scale : {64.0, 24.0, 1.0, 1.0 / 16, 1.0 / 4096, 1e-9}) {
            const QSizeF viewSize(1920 / scale, 1080 / scale);
            for (const QPointF centre : {image.topLeft(), image.center(), image.bottomRight()}) {
                const QRectF visible(centre - QPointF(viewSize.width() / 2, viewSize.height() / 2), viewSize);
                QElapsedTimer call;
                call.start();
                const QVector<TTileRequest> tiles = VisibleTiles(info, visible, scale);
                const qint64 us = call.nsecsElapsed() / 1000;
                const QString where = QStringLiteral("scale %1 at %2,%3: %4 tiles in %5 us")
                                          .arg(scale)
                                          .arg(centre.x())
                                          .arg(centre.y())
                                          .arg(tiles.size())
                                          .arg(us);
                QVERIFY2(us < kCallBoundUs, qPrintable(where));
                QVERIFY2(tiles.size() <= kMaxTileRequests, qPrintable(where));
                // Each request must be a nonempty part of the image and must come back 1 x 1.
                for (const TTileRequest& t : tiles) {
                    QVERIFY2(!t.region.isEmpty() && image.contains(QRectF(t.region)), qPrintable(where + u' ' + Describe(t)));
                    QVERIFY2(t.size == QSize(1, 1), qPrintable(where + u' ' + Describe(t))); // maxWidth 1
                    // On the grid of its factor: whole tiles, cut at the image border.
                    const auto level = std::find_if(info.levels.cbegin(), info.levels.cend(),
                                                    [&t](const TImageInfo::TLevel& l) { return l.scaleFactor == t.scaleFactor; });
                    if (level == info.levels.cend())
                        continue; // a size of a service without tiles
                    // A tile side times its factor can pass the int range, as 2147483647 x
                    // 2147483647 does in one row, hence qint64.
                    const qint64 w = qint64(level->tile.width()) * t.scaleFactor, h = qint64(level->tile.height()) * t.scaleFactor;
                    // The region must start on a multiple of the cell size. It is either the whole
                    // cell or what is left of it up to the image border.
                    QVERIFY2(t.region.x() % w == 0 && t.region.y() % h == 0
                                 && t.region.width() == std::min<qint64>(w, info.width - t.region.x())
                                 && t.region.height() == std::min<qint64>(h, info.height - t.region.y()),
                             qPrintable(where + u' ' + Describe(t)));
                }
            }
        }

        // What was kept, and the warning about the rest.
        QCOMPARE(info.warnings, warnings);
        QCOMPARE(info.tiles.size(), entries);
        QCOMPARE(info.sizes.size(), sizes);
        // Levels stay within kMaxScaleFactors and rise strictly, so no factor appears twice.
        QVERIFY(info.levels.size() <= kMaxScaleFactors);
        for (int i = 1; i < info.levels.size(); ++i)
            QVERIFY(info.levels[i - 1].scaleFactor < info.levels[i].scaleFactor);
        QVERIFY(AvailableScaleFactors(info).size() <= kMaxScaleFactors);
        if (!factors.isEmpty()) {
            QCOMPARE(info.levels.first().scaleFactor, factors.first());
            QCOMPARE(info.levels.last().scaleFactor, factors.last());
        }
    }

    // A view or scale that is not a number gives no tiles.
    void unusableView_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<double>("scale");
        QTest::newRow("x NaN") << QRectF(nan, 0, 100, 100) << 1.0;
        QTest::newRow("height NaN") << QRectF(0, 0, 100, nan) << 1.0;
        QTest::newRow("width infinite") << QRectF(0, 0, inf, 100) << 1.0;
        QTest::newRow("scale infinite") << QRectF(0, 0, 100, 100) << inf;
        QTest::newRow("scale NaN") << QRectF(0, 0, 100, 100) << nan;
    }
    // On Landscape such views would give tiles if their numbers were finite, as in visibleTiles;
    // here none are expected.
    void unusableView()
    {
        QFETCH(QRectF, visible);
        QFETCH(double, scale);
        QCOMPARE(VisibleTiles(Landscape(), visible, scale).size(), 0);
    }

    // Tiles of a few pixels: a view that would take more than kMaxTileRequests gets none.
    void tileLimit_data()
    {
        QTest::addColumn<int>("side"); // of the tiles
        QTest::addColumn<int>("view"); // side of the square view at scale 1
        QTest::addColumn<int>("count");
        // Tiles of side 2 in a view of 128 take 64 x 64 = 4096 requests, which the row names the
        // limit, and all are returned. A view of 130 needs 65 x 65 = 4225 and gets none at all
        // rather than a part. One-pixel tiles in a view of 100 would take 10000.
        QTest::newRow("64 x 64 tiles: at the limit") << 2 << 128 << 4096;
        QTest::newRow("65 x 65 tiles: over") << 2 << 130 << 0;
        QTest::newRow("one pixel: over") << 1 << 100 << 0;
    }
    void tileLimit()
    {
        QFETCH(int, side);
        QFETCH(int, view);
        QFETCH(int, count);
        // Only factor 1 is offered, so scale 1 has to use these small tiles.
        const TImageInfo info = Info(2, 6000, 4000, {{side, side, {1}}});
        QCOMPARE(VisibleTiles(info, QRectF(0, 0, view, view), 1.0).size(), count);
    }

    // A 6000 x 8000 image at scale 1 with 512 tiles: the tiles of a 1920 x 1080
    // view cover it, each once, and none lies outside the view or the image.
    void coverage_data()
    {
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");

        QTest::newRow("on tile borders") << QPointF(0, 0) << 4 << 3;       // 1920/512 -> 4, 1080/512 -> 3
        QTest::newRow("across tile borders") << QPointF(1000, 1000) << 5 << 4; // tiles 1..5 x 1..4
        QTest::newRow("half a tile in") << QPointF(256, 256) << 5 << 3;     // 256..2176 x 256..1336
        QTest::newRow("cut at the corner") << QPointF(5000, 7500) << 3 << 2; // clipped to 1000 x 500
    }
    // The view clipped to the image is the area that must be covered. The union of the tiles must
    // contain it, and the summed tile areas must equal the area of that union.
    void coverage()
    {
        QFETCH(QPointF, origin);
        QFETCH(int, columns);
        QFETCH(int, rows);
        const TImageInfo info = Info(2, 6000, 8000, {{512, 512, {1, 2, 4, 8, 16}}});
        // The clipped view serves only the checks. VisibleTiles gets the unclipped view, so its
        // own clipping is exercised too: at 5000,7500 the view is cut to 5000..6000 x 7500..8000.
        const QRectF view = QRectF(origin, QSizeF(1920, 1080)) & QRectF(0, 0, 6000, 8000);
        const QVector<TTileRequest> tiles = VisibleTiles(info, QRectF(origin, QSizeF(1920, 1080)), 1.0);
        QCOMPARE(tiles.size(), columns * rows);
        QRegion covered;
        qint64 area = 0;
        for (const TTileRequest& t : tiles) {
            QCOMPARE(t.scaleFactor, 1);
            QCOMPARE(t.region.x() % 512, 0);
            QCOMPARE(t.region.y() % 512, 0);
            // At factor 1 a tile comes back at the size of its own region.
            QCOMPARE(t.size, t.region.size());
            QVERIFY2(QRectF(t.region).intersects(view), qPrintable(Describe(t)));
            QVERIFY2(QRect(0, 0, 6000, 8000).contains(t.region), qPrintable(Describe(t)));
            covered += t.region;
            area += qint64(t.region.width()) * t.region.height();
        }
        QVERIFY(QRegion(view.toAlignedRect()).subtracted(covered).isEmpty());
        qint64 coveredArea = 0;
        // QRegion keeps its area as non-overlapping rectangles, so their summed area is the
        // union's area. That equals the summed tile areas only if no two tiles overlap.
        for (const QRect& r : covered)
            coveredArea += qint64(r.width()) * r.height();
        QCOMPARE(coveredArea, area); // no two tiles overlap
    }
};

FOLIANNE_TEST(TestTileGrid)
#include "tst_tilegrid.moc"
