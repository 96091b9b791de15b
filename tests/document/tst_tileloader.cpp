// The tile loader of the deep zoom against the local test server.
#include "document/TileLoader.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QBuffer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <thread>

namespace {

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray Picture(int width, int height, const char* format = "JPEG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(120, 90, 60));
    return Encoded(image, format);
}

// Tile number i of a made-up image: 16 x 16 pixels at /tiles/<prefix><i>/16,16.
TTileRequest TileOf(const TTestServer& server, const QString& prefix, int i, int side = 16)
{
    TTileRequest tile;
    tile.region = QRect(i * side, 0, side, side);
    tile.size = QSize(side, side);
    tile.url = server.Url(QStringLiteral("%1%2/%3,%3").arg(prefix).arg(i).arg(side));
    return tile;
}

QVector<TTileRequest> TilesOf(const TTestServer& server, const QString& prefix, int first, int count)
{
    QVector<TTileRequest> tiles;
    for (int i = first; i < first + count; ++i)
        tiles.append(TileOf(server, prefix, i));
    return tiles;
}

// "w,h" at the end of a tile's path.
QSize AskedSize(const std::string& path)
{
    const QString last = QString::fromStdString(path.substr(path.rfind('/') + 1));
    const QStringList parts = last.split(QLatin1Char(','));
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize(1, 1);
}

QStringList Urls(const QSignalSpy& spy)
{
    QStringList urls;
    for (const QList<QVariant>& args : spy)
        urls.append(args.at(0).value<TTileRequest>().url);
    return urls;
}

} // namespace

class TestTileLoader : public QObject {
    Q_OBJECT
    // Enough workers that answers held back for aborted requests never hold up new ones.
    TTestServer server{24};
    std::atomic<int> busy{0}; // requests the server is answering now
    std::atomic<int> peak{0}; // the most at once
    std::atomic<int> gone{0}; // requests whose client left before the answer

    // Every path under prefix answers a JPEG of the size asked after delayMs,
    // watching the connection meanwhile.
    void ServeTiles(const QString& prefix, int delayMs)
    {
        server.HandlePrefix(prefix, [this, delayMs](const httplib::Request& req, httplib::Response& res) {
            const QSize size = AskedSize(req.path);
            const std::string body = Picture(size.width(), size.height()).toStdString();
            const int now = ++busy;
            for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            res.set_chunked_content_provider("image/jpeg", [this, delayMs, body](size_t, httplib::DataSink& sink) {
                for (int waited = 0; waited < delayMs; waited += 10) {
                    if (!sink.is_writable()) {
                        --busy;
                        ++gone;
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                --busy;
                sink.write(body.data(), body.size());
                sink.done();
                return true;
            });
        });
    }

    int HitsUnder(const QString& prefix) const
    {
        int n = 0;
        for (const TRecordedRequest& r : server.Requests())
            n += r.path.startsWith(prefix) ? 1 : 0;
        return n;
    }

    int HitsOf(const TTileRequest& tile) const { return server.Hits(QUrl(tile.url).path()); }

private slots:
    void init()
    {
        server.ClearLog();
        busy = 0;
        peak = 0;
        gone = 0;
    }

    void atMostSixInFlight()
    {
        ServeTiles("/tiles/six/", 200);
        TTileLoader loader;
        QSignalSpy ready(&loader, &TTileLoader::tileReady);
        QSignalSpy complete(&loader, &TTileLoader::wantedComplete);
        const QVector<TTileRequest> tiles = TilesOf(server, "/tiles/six/", 0, 20);
        loader.Want(tiles);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 20, 20000);
        QCOMPARE(complete.count(), 1);
        QVERIFY(loader.AllWantedCached());
        QCOMPARE(loader.RequestsStarted(), 20);
        QCOMPARE(loader.PeakInFlight(), TTileLoader::MaxInFlight);
        QCOMPARE(peak.load(), TTileLoader::MaxInFlight);
        QCOMPARE(HitsUnder("/tiles/six/"), 20);
        QCOMPARE(loader.InFlight(), 0);
        QCOMPARE(loader.CacheCount(), 20);
        QCOMPARE(loader.CacheBytes(), qint64(20 * 16 * 16 * 4));
        // The first six wanted were asked for first (in parallel: the server
        // may see them in any order).
        QSet<QString> firstAsked, firstWanted;
        for (int i = 0; i < TTileLoader::MaxInFlight; ++i) {
            firstAsked.insert(server.Requests().at(i).path);
            firstWanted.insert(QUrl(tiles[i].url).path());
        }
        QCOMPARE(firstAsked, firstWanted);
        const QImage* first = loader.Tile(tiles[0].url);
        QVERIFY(first);
        QCOMPARE(first->size(), QSize(16, 16));
    }

    void unwantedRequestsAborted()
    {
        ServeTiles("/tiles/moved/", 3000);
        TTileLoader loader;
        QSignalSpy ready(&loader, &TTileLoader::tileReady);
        const QVector<TTileRequest> before = TilesOf(server, "/tiles/moved/", 0, 10);
        loader.Want(before);
        QTRY_COMPARE(HitsUnder("/tiles/moved/"), 6);
        // The view moved: tiles 0..3 (under way) are gone, 4 and 5 stay, 10 and 11 are new.
        QVector<TTileRequest> after = before.mid(4, 2);
        after += TilesOf(server, "/tiles/moved/", 10, 2);
        loader.Want(after);
        QCOMPARE(loader.RequestsAborted(), 4);
        QCOMPARE(loader.InFlight(), 2);
        QTRY_COMPARE(gone.load(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 4, 20000);
        QStringList got = Urls(ready);
        got.sort();
        QStringList expected;
        for (const TTileRequest& tile : after)
            expected.append(tile.url);
        expected.sort();
        QCOMPARE(got, expected);
        QCOMPARE(loader.RequestsStarted(), 8);
        QCOMPARE(HitsUnder("/tiles/moved/"), 8);
        QVERIFY(!loader.IsCached(before[0].url));

        // Wanting nothing ends what is under way.
        loader.Want(TilesOf(server, "/tiles/moved/", 20, 3));
        QTRY_COMPARE(loader.InFlight(), 3);
        // Under way means asked: the server holds all three before they are dropped.
        QTRY_COMPARE(HitsUnder("/tiles/moved/"), 11);
        loader.Want({});
        QCOMPARE(loader.InFlight(), 0);
        QCOMPARE(loader.RequestsAborted(), 7);
        QTRY_COMPARE(gone.load(), 7);
    }

    void cachedTileCostsNoRequest()
    {
        ServeTiles("/tiles/hit/", 0);
        TTileLoader loader;
        QSignalSpy ready(&loader, &TTileLoader::tileReady);
        const TTileRequest a = TileOf(server, "/tiles/hit/", 0);
        const TTileRequest b = TileOf(server, "/tiles/hit/", 1);
        loader.Want({a});
        QTRY_COMPARE(ready.count(), 1);
        QCOMPARE(HitsOf(a), 1);
        // a again with b: only b is asked for.
        loader.Want({a, b});
        QTRY_COMPARE(ready.count(), 2);
        QCOMPARE(Urls(ready).last(), b.url);
        QCOMPARE(HitsOf(a), 1);
        QCOMPARE(HitsOf(b), 1);
        QCOMPARE(loader.RequestsStarted(), 2);
        QVERIFY(loader.Tile(a.url));

        // Another image drops the tiles of this one.
        loader.SetImage(TImageInfo{});
        QVERIFY(!loader.IsCached(a.url));
        QCOMPARE(loader.CacheBytes(), qint64(0));
        QVERIFY(loader.CachedTiles().isEmpty());
    }

    void leastRecentlyUsedGoesAtTheCap_data()
    {
        QTest::addColumn<int>("touched"); // tile looked at before the fourth comes (-1: none)
        QTest::addColumn<int>("evicted");
        QTest::newRow("untouched: the oldest goes") << -1 << 0;
        QTest::newRow("oldest touched: the next goes") << 0 << 1;
        QTest::newRow("newest touched: the oldest goes") << 2 << 0;
    }
    void leastRecentlyUsedGoesAtTheCap()
    {
        QFETCH(int, touched);
        QFETCH(int, evicted);
        ServeTiles("/tiles/lru/", 0);
        const qint64 tileBytes = 16 * 16 * 4;
        TTileLoader loader(nullptr, 3 * tileBytes);
        QSignalSpy ready(&loader, &TTileLoader::tileReady);
        const QVector<TTileRequest> tiles = TilesOf(server, "/tiles/lru/", 0, 4);
        // One at a time, so the order of use is known.
        for (int i = 0; i < 3; ++i) {
            loader.Want({tiles[i]});
            QTRY_COMPARE(ready.count(), i + 1);
        }
        QCOMPARE(loader.CacheBytes(), 3 * tileBytes);
        if (touched >= 0)
            QVERIFY(loader.Tile(tiles[touched].url));
        loader.Want({tiles[3]});
        QTRY_COMPARE(ready.count(), 4);
        QCOMPARE(loader.CacheBytes(), 3 * tileBytes);
        QCOMPARE(loader.CacheCount(), 3);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(loader.IsCached(tiles[i].url), i != evicted);
        QCOMPARE(loader.CachedTiles().first().url, tiles[3].url);
        // The evicted tile comes back with a request of its own.
        loader.Want({tiles[evicted]});
        QTRY_COMPARE(ready.count(), 5);
        QCOMPARE(HitsOf(tiles[evicted]), 2);
        QCOMPARE(loader.CacheBytes(), 3 * tileBytes);
    }

    void failedTileNotRetriedUntilWantedAgain_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason"); // empty: any

        server.Reply("/bad/missing", 404, Picture(16, 16), "image/jpeg");
        server.Reply("/bad/error", 500, Picture(16, 16), "image/jpeg");
        server.Reply("/bad/text", 200, "<html>no</html>", "image/jpeg");
        server.Reply("/bad/huge", 200, Picture(6000, 6000, "PNG"), "image/png");
        server.CloseMidAnswer("/bad/cut", Picture(16, 16).left(20), 5000);

        QTest::newRow("404") << "/bad/missing" << QStringLiteral("HTTP 404 Not Found");
        QTest::newRow("500") << "/bad/error" << QStringLiteral("HTTP 500 Internal Server Error");
        QTest::newRow("not a picture") << "/bad/text" << QStringLiteral("the answer is not a picture");
        QTest::newRow("far larger than asked") << "/bad/huge"
                                               << QStringLiteral("the tile is 6000 x 6000 pixels, not about 16 x 16");
        QTest::newRow("connection cut") << "/bad/cut" << QString();
    }
    void failedTileNotRetriedUntilWantedAgain()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        // The good tile comes late: the loader looks at its list again after the failure.
        ServeTiles("/tiles/good/", 300);
        TTileLoader loader;
        QSignalSpy ready(&loader, &TTileLoader::tileReady);
        QSignalSpy failed(&loader, &TTileLoader::tileFailed);
        TTileRequest bad;
        bad.region = QRect(0, 0, 16, 16);
        bad.size = QSize(16, 16);
        bad.url = server.Url(path);
        const TTileRequest good = TileOf(server, "/tiles/good/", 0);
        loader.Want({bad, good});
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(0).value<TTileRequest>().url, bad.url);
        const QString told = failed.first().at(1).toString();
        QVERIFY(!told.isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(told, reason);
        QCOMPARE(server.Hits(path), 1);
        QCOMPARE(loader.InFlight(), 0);
        QVERIFY(!loader.IsCached(bad.url));
        QVERIFY(!loader.AllWantedCached());

        // Wanted again later, it is tried again.
        loader.Want({bad, good});
        QTRY_COMPARE(failed.count(), 2);
        QCOMPARE(server.Hits(path), 2);
        QCOMPARE(HitsOf(good), 1);
        QCOMPARE(loader.RequestsFailed(), 2);
    }

    // A tile answered larger than asked is kept at the size asked; one about
    // the size asked (a server's rounding) is kept as it came.
    void tileKeptAboutTheSizeAsked_data()
    {
        QTest::addColumn<QSize>("answered");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("kept");
        QTest::newRow("as asked") << QSize(64, 64) << QByteArray("JPEG") << QSize(64, 64);
        QTest::newRow("rounded down") << QSize(63, 62) << QByteArray("JPEG") << QSize(63, 62);
        QTest::newRow("a quarter larger") << QSize(80, 80) << QByteArray("JPEG") << QSize(80, 80);
        QTest::newRow("twice, wide") << QSize(128, 96) << QByteArray("JPEG") << QSize(64, 48);
        QTest::newRow("three times") << QSize(192, 192) << QByteArray("JPEG") << QSize(64, 64);
        QTest::newRow("three times, PNG") << QSize(192, 192) << QByteArray("PNG") << QSize(64, 64);
    }
    void tileKeptAboutTheSizeAsked()
    {
        QFETCH(QSize, answered);
        QFETCH(QByteArray, format);
        QFETCH(QSize, kept);
        const QString path = QStringLiteral("/answered/%1x%2.%3").arg(answered.width()).arg(answered.height()).arg(QString(format));
        server.Reply(path, 200, Picture(answered.width(), answered.height(), format), "image/" + format.toLower());
        TTileRequest tile;
        tile.region = QRect(0, 0, 256, 256);
        tile.size = QSize(64, 64);
        tile.url = server.Url(path);
        TTileLoader loader;
        QSignalSpy ready(&loader, &TTileLoader::tileReady);
        QSignalSpy failed(&loader, &TTileLoader::tileFailed);
        loader.Want({tile});
        QTRY_COMPARE(ready.count() + failed.count(), 1);
        QCOMPARE(ready.count(), 1);
        const QImage* image = loader.Tile(tile.url);
        QVERIFY(image);
        QCOMPARE(image->size(), kept);
        QCOMPARE(loader.CacheBytes(), qint64(kept.width()) * kept.height() * 4);
    }

    void fetchImage_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("width"); // 0: the fetch fails
        QTest::addColumn<QString>("reason");

        server.Reply("/svc/good/info.json", 200,
                     J("{'@context':'http://iiif.io/api/image/2/context.json','@id':'") + server.Url("/svc/good").toUtf8()
                         + J("','protocol':'http://iiif.io/api/image','width':4000,'height':3000,"
                             "'tiles':[{'width':256,'scaleFactors':[1,2,4,8]}]}"));
        // Image API 1.0: no @id, the image named by "identifier" alone; its address is the one asked.
        server.Reply("/svc/v10/info.json", 200,
                     J("{'identifier':'v10','width':6000,'height':4000,'tile_width':512,'scale_factors':[1,2,4],"
                       "'profile':'http://library.stanford.edu/iiif/image-api/compliance.html#level1'}"));
        server.Reply("/svc/missing/info.json", 404, "{}");
        server.Reply("/svc/text/info.json", 200, "<html>no</html>", "text/html");

        QTest::newRow("version 2") << "/svc/good" << 4000 << QString();
        QTest::newRow("version 1.0 without @id") << "/svc/v10" << 6000 << QString();
        QTest::newRow("404") << "/svc/missing" << 0 << QStringLiteral("HTTP 404 Not Found");
        QTest::newRow("not JSON") << "/svc/text" << 0 << QString();
    }
    void fetchImage()
    {
        QFETCH(QString, service);
        QFETCH(int, width);
        QFETCH(QString, reason);
        ServeTiles("/tiles/before/", 0);
        TTileLoader loader;
        QSignalSpy ready(&loader, &TTileLoader::tileReady);
        QSignalSpy imageReady(&loader, &TTileLoader::imageReady);
        QSignalSpy imageFailed(&loader, &TTileLoader::imageFailed);
        // Tiles of an image before: they go with the fetch.
        loader.Want(TilesOf(server, "/tiles/before/", 0, 1));
        QTRY_COMPARE(ready.count(), 1);
        loader.FetchImage(server.Url(service));
        QCOMPARE(loader.CacheCount(), 0);
        QCOMPARE(loader.ServiceId(), server.Url(service));
        QTRY_COMPARE(imageReady.count() + imageFailed.count(), 1);
        if (width > 0) {
            QCOMPARE(imageReady.count(), 1);
            QVERIFY(loader.HasImage());
            QCOMPARE(loader.Image().width, width);
            QCOMPARE(loader.Image().id, server.Url(service));
            // Asked again for the same service: nothing is fetched.
            loader.FetchImage(server.Url(service));
            QVERIFY(loader.HasImage());
        } else {
            QCOMPARE(imageFailed.count(), 1);
            QVERIFY(!loader.HasImage());
            QVERIFY(!imageFailed.first().at(1).toString().isEmpty());
            if (!reason.isEmpty())
                QCOMPARE(imageFailed.first().at(1).toString(), reason);
        }
        QCOMPARE(server.Hits(service + "/info.json"), 1);
    }
};

FOLIANNE_TEST(TestTileLoader)
#include "tst_tileloader.moc"
