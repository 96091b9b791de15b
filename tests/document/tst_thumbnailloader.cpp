// The thumbnail loader against the local test server.
#include "document/ThumbnailLoader.h"
#include "iiif/Transfer.h"
#include "support/ProcessMemory.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QMap>
#include <QtEndian>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <thread>
#include <zlib.h>

namespace {

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A thumbnail whose width tells which row it was made for.
QByteArray ThumbnailOf(int row)
{
    QImage image(20 + row, 12, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((row * 37) % 360, 200, 200));
    return Encoded(image, "PNG");
}

// A picture that takes a while to decode (a tenth of a second or more).
QByteArray LargePicture()
{
    static const QByteArray bytes = [] {
        QImage noise(3000, 3000, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
        return Encoded(noise, "JPEG");
    }();
    return bytes;
}

// One colour over 5600 x 5600 pixels: about 100 KB as PNG, 120 MB decoded.
QByteArray HugePng()
{
    static const QByteArray bytes = [] {
        QImage image(5600, 5600, QImage::Format_RGB32);
        image.fill(QColor(200, 180, 140));
        return Encoded(image, "PNG");
    }();
    return bytes;
}

// A small PNG whose header announces width x height (its checksum made to match).
QByteArray PngAnnouncing(int width, int height)
{
    QByteArray bytes = ThumbnailOf(0);
    // The signature (8 bytes), the header's length (4) and type (4), then its width and height.
    qToBigEndian<quint32>(quint32(width), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(height), bytes.data() + 20);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 12), 17);
    qToBigEndian<quint32>(quint32(crc), bytes.data() + 29);
    return bytes;
}

QImage Placeholder()
{
    QImage image(100, 130, QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    return image;
}

// Jobs for rows first..first+count-1, each downloaded from prefix + row.
QVector<TThumbnailJob> Jobs(const TTestServer& server, const QString& prefix, int first, int count)
{
    QVector<TThumbnailJob> jobs;
    for (int row = first; row < first + count; ++row)
        jobs.append({row, server.Url(prefix + QString::number(row))});
    return jobs;
}

int RowOf(const httplib::Request& req) { return std::stoi(req.path.substr(req.path.rfind('/') + 1)); }

} // namespace

class TestThumbnailLoader : public QObject {
    Q_OBJECT
    // Enough workers that answers held back for aborted requests never hold up new ones.
    TTestServer server{24};
    // Requests under way at the server, the most at once, and those whose client went away before the answer.
    std::atomic<int> busy{0};
    std::atomic<int> peak{0};
    std::atomic<int> gone{0};

    // Every path under prefix answers the row's thumbnail after delayMs. While
    // it waits it watches the connection, and counts a client that left.
    void ServeThumbnails(const QString& prefix, int delayMs)
    {
        server.HandlePrefix(prefix, [this, delayMs](const httplib::Request& req, httplib::Response& res) {
            const std::string body = ThumbnailOf(RowOf(req)).toStdString();
            const int now = ++busy;
            for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            res.set_chunked_content_provider("image/png", [this, delayMs, body](size_t, httplib::DataSink& sink) {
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

    // Starts a pass of four: row 0 a large picture answered at once, rows 1 to 3
    // answered late. Returns once row 0 is downloaded, before its decode is handed back.
    void StartWithDecodeUnderWay(TThumbnailLoader& loader, const QString& prefix)
    {
        server.Reply(prefix + "0", 200, LargePicture(), "image/jpeg");
        ServeThumbnails(prefix, 1000);
        QSignalSpy ready(&loader, &TThumbnailLoader::thumbnailReady);
        loader.StartPass(Jobs(server, prefix, 0, 4));
        QVERIFY(QTest::qWaitFor([&] { return loader.Downloads() == 4 && loader.ActiveDownloads() == 3; }, 10000));
        QVERIFY(ready.isEmpty());
        QCOMPARE(HitsUnder(prefix), 4);
    }

    // Rows delivered so far, in the order of delivery.
    static QList<int> Rows(const QSignalSpy& ready)
    {
        QList<int> rows;
        for (const QList<QVariant>& args : ready)
            rows.append(args.at(0).toInt());
        return rows;
    }

private slots:
    void init()
    {
        server.ClearLog();
        busy = 0;
        peak = 0;
        gone = 0;
    }

    void deliversEveryJob()
    {
        ServeThumbnails("/every/", 100);
        QVector<TThumbnailJob> jobs = Jobs(server, "/every/", 0, 12);
        jobs[3] = {3, QString(), true};
        jobs[9] = {9, server.Url("/never/9"), true};
        TThumbnailLoader loader(Placeholder());
        QSignalSpy ready(&loader, &TThumbnailLoader::thumbnailReady);
        QSignalSpy ended(&loader, &TThumbnailLoader::passEnded);
        loader.StartPass(jobs);
        QCOMPARE(loader.RunningPasses(), 1);
        // The Cancel of the user's foreground operation leaves the thumbnails alone.
        QTRY_VERIFY(HitsUnder("/every/") > 0);
        CancelForeground();
        QVERIFY(ended.wait(10000));

        QCOMPARE(loader.LastEnding(), TThumbnailLoader::TEnding::RangeDone);
        QCOMPARE(loader.RunningPasses(), 0);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ready.count(), 12);
        QMap<int, QImage> byRow;
        for (const QList<QVariant>& args : ready)
            byRow.insert(args.at(0).toInt(), args.at(1).value<QImage>());
        QCOMPARE(byRow.size(), 12);
        for (auto it = byRow.cbegin(); it != byRow.cend(); ++it) {
            if (it.key() == 3 || it.key() == 9)
                QCOMPARE(it.value(), Placeholder());
            else
                QCOMPARE(it.value().size(), QSize(20 + it.key(), 12));
        }
        // The placeholders cost no request; the ten downloads ran four at a time.
        QCOMPARE(loader.Downloads(), 10);
        QCOMPARE(HitsUnder("/every/"), 10);
        QCOMPARE(HitsUnder("/never/"), 0);
        QCOMPARE(peak.load(), TThumbnailLoader::MaxDownloads);
        QCOMPARE(loader.ActiveDownloads(), 0);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("failingUrl");
        QTest::addColumn<QString>("reason"); // what the failed row is reported with (empty: any)

        server.Reply("/fail/missing", 404, ThumbnailOf(1), "image/png");
        server.Reply("/fail/error", 500, ThumbnailOf(1), "image/png");
        server.CloseMidAnswer("/fail/cut", ThumbnailOf(1).left(10), 5000);
        server.Reply("/fail/text", 200, "<html>not a picture</html>", "image/png");
        server.Reply("/fail/vast", 200, PngAnnouncing(20000, 20000), "image/png");

        QTest::newRow("404") << server.Url("/fail/missing") << QStringLiteral("HTTP 404 Not Found");
        QTest::newRow("500") << server.Url("/fail/error") << QStringLiteral("HTTP 500 Internal Server Error");
        QTest::newRow("connection cut") << server.Url("/fail/cut") << QString();
        QTest::newRow("nobody listening")
            << QStringLiteral("http://127.0.0.1:%1/x").arg(testmain::FreeLoopbackPort()) << QString();
        QTest::newRow("not a url") << QStringLiteral("no address") << QStringLiteral("the picture has no web address");
        QTest::newRow("text") << server.Url("/fail/text") << QStringLiteral("not a picture");
        QTest::newRow("header of 20000 x 20000")
            << server.Url("/fail/vast") << QStringLiteral("too large to read: 20000 x 20000 pixels");
    }
    void failures()
    {
        QFETCH(QString, failingUrl);
        QFETCH(QString, reason);
        // Row 1 fails; the others are answered after it, so a failure that
        // ended the pass would leave them without their thumbnails.
        ServeThumbnails("/around/", 300);
        QVector<TThumbnailJob> jobs = Jobs(server, "/around/", 0, 3);
        jobs[1].url = failingUrl;
        TThumbnailLoader loader(Placeholder());
        QSignalSpy ready(&loader, &TThumbnailLoader::thumbnailReady);
        QSignalSpy ended(&loader, &TThumbnailLoader::passEnded);
        QSignalSpy failed(&loader, &TThumbnailLoader::thumbnailFailed);
        loader.StartPass(jobs);
        QVERIFY(ended.wait(10000));
        QCOMPARE(loader.LastEnding(), TThumbnailLoader::TEnding::RangeDone);
        // The failed row, and only it, is reported with its reason.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(0).toInt(), 1);
        const QString told = failed.first().at(1).toString();
        QVERIFY(!told.isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(told, reason);
        QCOMPARE(loader.RunningPasses(), 0);
        QCOMPARE(loader.ActiveDownloads(), 0);
        QList<int> rows = Rows(ready);
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<int>{0, 2}));
        QCOMPARE(gone.load(), 0);
    }

    // A huge picture served as every thumbnail of a page: each is decoded at
    // the size its job asks (or the default), proportions kept, and the pass
    // costs the process little memory.
    void hugePicturesAreDecodedAtTheSizeAsked()
    {
        server.Reply("/huge.png", 200, HugePng(), "image/png");
        const QSize cell(150, 200);
        QVector<TThumbnailJob> jobs;
        for (int row = 0; row < 30; ++row)
            jobs.append({row, server.Url("/huge.png"), false, row == 29 ? QSize() : cell});
        TThumbnailLoader loader(Placeholder());
        // Only the sizes are kept: a fault must not hold thirty full pictures.
        QMap<int, QSize> sizes;
        connect(&loader, &TThumbnailLoader::thumbnailReady, this,
                [&sizes](int row, const QImage& image) { sizes.insert(row, image.size()); });
        QSignalSpy failed(&loader, &TThumbnailLoader::thumbnailFailed);
        QSignalSpy ended(&loader, &TThumbnailLoader::passEnded);
        const qint64 before = processmemory::NowMb();
        processmemory::ResetPeak();
        loader.StartPass(jobs);
        QVERIFY(ended.wait(60000));
        const qint64 grown = processmemory::PeakMb() - before;
        QCOMPARE(failed.count(), 0);
        QCOMPARE(sizes.size(), 30);
        for (int row = 0; row < 29; ++row)
            QCOMPARE(sizes.value(row), QSize(150, 150));
        QCOMPARE(sizes.value(29), QSize(300, 300)); // within TThumbnailLoader::DefaultSize
        qInfo("peak %lld MB over %lld MB before", grown, before);
        if (before >= 0)
            QVERIFY2(grown < 100 + processmemory::kFreedButHeldMb, qPrintable(QStringLiteral("the pass took %1 MB").arg(grown)));
    }

    void quickPagingServesTheLastPage()
    {
        const int answerMs = 1000;
        ServeThumbnails("/a/", answerMs);
        ServeThumbnails("/b/", answerMs);
        ServeThumbnails("/c/", answerMs);
        TThumbnailLoader loader(Placeholder());
        QSignalSpy ready(&loader, &TThumbnailLoader::thumbnailReady);
        QSignalSpy ended(&loader, &TThumbnailLoader::passEnded);

        // Each page is left as soon as its first downloads are under way, and
        // those of the next page start at once, not behind the page left.
        loader.StartPass(Jobs(server, "/a/", 0, 6));
        QTRY_COMPARE(HitsUnder("/a/"), 4);
        loader.StartPass(Jobs(server, "/b/", 6, 6));
        QTRY_VERIFY2_WITH_TIMEOUT(HitsUnder("/b/") == 4, "page B waits behind page A", answerMs / 2);
        QElapsedTimer sinceC;
        sinceC.start();
        loader.StartPass(Jobs(server, "/c/", 12, 6));
        QCOMPARE(ended.count(), 2);
        QCOMPARE(loader.LastEnding(), TThumbnailLoader::TEnding::Replaced);

        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10 * answerMs);
        const qint64 first = sinceC.elapsed();
        QVERIFY2(first < answerMs * 8 / 5, qPrintable(QStringLiteral("first thumbnail after %1 ms").arg(first)));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, 10 * answerMs);
        QCOMPARE(loader.LastEnding(), TThumbnailLoader::TEnding::RangeDone);
        QList<int> rows = Rows(ready);
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<int>{12, 13, 14, 15, 16, 17}));
        // The requests of the pages left were aborted, not waited for.
        QTRY_COMPARE(gone.load(), 8);
        QCOMPARE(HitsUnder("/a/") + HitsUnder("/b/"), 8);
        QCOMPARE(loader.Downloads(), 4 + 4 + 6);
    }

    // Rows written while a page's pass runs join it: nothing under way is aborted.
    void rowsJoinThePassUnderWay()
    {
        ServeThumbnails("/join/", 300);
        TThumbnailLoader loader(Placeholder());
        QSignalSpy ready(&loader, &TThumbnailLoader::thumbnailReady);
        QSignalSpy ended(&loader, &TThumbnailLoader::passEnded);
        loader.StartPass(Jobs(server, "/join/", 0, 2));
        QTRY_COMPARE(HitsUnder("/join/"), 2);
        loader.AddToPass(Jobs(server, "/join/", 2, 2));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QCOMPARE(loader.LastEnding(), TThumbnailLoader::TEnding::RangeDone);
        QList<int> rows = Rows(ready);
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(gone.load(), 0);
        QCOMPARE(HitsUnder("/join/"), 4);
        // With no pass running, the jobs start one.
        loader.AddToPass(Jobs(server, "/join/", 4, 1));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 10000);
        QCOMPARE(Rows(ready).last(), 4);
    }

    void stopAllEndsAtOnce()
    {
        const int answerMs = 1000;
        ServeThumbnails("/after/", answerMs);
        TThumbnailLoader loader(Placeholder());
        QSignalSpy ready(&loader, &TThumbnailLoader::thumbnailReady);
        QSignalSpy ended(&loader, &TThumbnailLoader::passEnded);
        StartWithDecodeUnderWay(loader, "/stopped/");
        if (QTest::currentTestFailed())
            return;

        QElapsedTimer stop;
        stop.start();
        loader.StopAll();
        QVERIFY2(stop.elapsed() < answerMs / 5, qPrintable(QStringLiteral("StopAll took %1 ms").arg(stop.elapsed())));
        QCOMPARE(loader.RunningPasses(), 0);
        QCOMPARE(loader.ActiveDownloads(), 0);
        QCOMPARE(loader.LastEnding(), TThumbnailLoader::TEnding::Stopped);
        QCOMPARE(ended.count(), 1);
        loader.StopAll(); // nothing left to stop
        QCOMPARE(ended.count(), 1);
        QTRY_COMPARE(gone.load(), 3);

        // A pass started right after works; it ends after the stopped one's
        // decode and answers were due, and none of them comes through.
        loader.StartPass(Jobs(server, "/after/", 10, 2));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 10 * answerMs);
        QCOMPARE(loader.LastEnding(), TThumbnailLoader::TEnding::RangeDone);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QList<int> rows = Rows(ready);
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<int>{10, 11}));
    }

    void destroyedWithWorkUnderWay()
    {
        auto loader = std::make_unique<TThumbnailLoader>(Placeholder());
        StartWithDecodeUnderWay(*loader, "/destroyed/");
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer destroy;
        destroy.start();
        loader.reset();
        QVERIFY2(destroy.elapsed() < 200, qPrintable(QStringLiteral("destroying took %1 ms").arg(destroy.elapsed())));
        QTRY_COMPARE(gone.load(), 3);
        // The decode still running finishes without a loader to hand its result to.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
    }
};

FOLIANNE_TEST(TestThumbnailLoader)
#include "tst_thumbnailloader.moc"
