// The open document on its own: what it reports while it validates and
// loads, which bytes it reads, and how it ends when asked to.
#include "document/Document.h"
#include "document/ThumbnailLoader.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <httplib.h>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

QByteArray Canvas(const QString& serviceId, const QByteArray& label, const QByteArray& context)
{
    return "{\"label\":\"" + label + "\",\"width\":700,\"height\":1000,\"images\":[{\"@type\":\"oa:Annotation\","
           "\"motivation\":\"sc:painting\",\"resource\":{\"@id\":\"" + serviceId.toUtf8() + "/full/full/0/default.jpg\","
           "\"service\":{\"@context\":\"" + context + "\",\"@id\":\"" + serviceId.toUtf8() + "\"}}}]}";
}

QByteArray Manifest(const QByteArrayList& canvases, const QByteArray& label = "Book")
{
    return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
           "\"@id\":\"http://example.org/m\",\"label\":\"" + label + "\",\"sequences\":[{\"canvases\":[" +
           canvases.join(',') + "]}]}";
}

// A canvas whose thumbnail is at thumbnailUrl.
QByteArray CanvasWithThumbnail(const QString& serviceId, const QString& thumbnailUrl)
{
    return "{\"thumbnail\":{\"@id\":\"" + thumbnailUrl.toUtf8() + "\"},"
        + Canvas(serviceId, "p", "http://iiif.io/api/image/1/context.json").mid(1);
}

// One colour over 5600 x 5600 pixels: about 100 KB as PNG, 120 MB decoded.
QByteArray HugePng()
{
    static const QByteArray bytes = [] {
        QImage image(5600, 5600, QImage::Format_RGB32);
        image.fill(QColor(90, 120, 160));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }();
    return bytes;
}

const QByteArray kApi1 = "http://iiif.io/api/image/1/context.json";
const QByteArray kApi2 = "http://iiif.io/api/image/2/context.json";

// Runs an open to its end and records the reports in order.
struct TReports {
    explicit TReports(TDocument& d)
    {
        QObject::connect(&d, &TDocument::validated, &d, [this](const TValidation& v) {
            names << "validated";
            validation = v;
        });
        QObject::connect(&d, &TDocument::unreachable, &d, [this] { names << "unreachable"; });
        QObject::connect(&d, &TDocument::started, &d, [this] { names << "started"; });
        QObject::connect(&d, &TDocument::opened, &d, [this] { names << "opened"; });
        QObject::connect(&d, &TDocument::rowsReady, &d, [this](int, int count) { rows += count; });
        QObject::connect(&d, &TDocument::loaded, &d, [this] { names << "loaded"; });
        QObject::connect(&d, &TDocument::failed, &d, [this](const TLoadFailure& f) {
            names << "failed";
            failure = f;
        });
        QObject::connect(&d, &TDocument::cancelled, &d, [this] { names << "cancelled"; });
    }
    bool Ended() const
    {
        return names.contains("loaded") || names.contains("failed") || names.contains("cancelled") || names.contains("unreachable");
    }
    QStringList names;
    int rows = 0;
    TValidation validation;
    TLoadFailure failure;
};

} // namespace

class TestDocumentCore : public QObject {
    Q_OBJECT
    // Held answers keep a worker each after their client has gone: enough
    // workers that the next open is never queued behind them.
    TTestServer server{64};

private slots:
    // What the load reads is its own download: the validator's reading serves
    // only when the server sent the same bytes twice.
    void theSecondDownloadIsTheDocument()
    {
        // The first body has one canvas labelled "first" and the second has two labelled "second",
        // so both the row count and the label show which download the load kept.
        const QByteArray first = Manifest({Canvas(server.Url("/i/a"), "first", kApi1)});
        const QByteArray second = Manifest({Canvas(server.Url("/i/a"), "second", kApi1), Canvas(server.Url("/i/b"), "second b", kApi1)});
        // The counter is atomic because the handler runs on the server's worker threads, not on
        // the test's thread.
        std::atomic<int> served{0};
        server.Handle("/changing.json", [&](const httplib::Request&, httplib::Response& res) {
            const QByteArray& body = served++ < 2 ? first : second; // the probe and the validation's download see the first
            res.set_content(body.toStdString(), "application/json");
        });
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        TReports r(d);
        d.Validate(server.Url("/changing.json"), NotCancellable);
        QTRY_VERIFY(r.names.contains("validated"));
        QCOMPARE(r.validation.outcome, TValidation::Valid);
        // Before Load, the canvas count comes from the validation's reading, which saw the first
        // body: one canvas.
        QCOMPARE(d.manifestCanvasCount(), 1);
        d.Load(server.Url("/changing.json"), false, NotCancellable);
        QTRY_VERIFY(r.Ended());
        // Validate reports only "validated"; the load then reports "started", "opened" and
        // "loaded" in that order, and no failure or cancellation comes between them.
        QCOMPARE(r.names, (QStringList{"validated", "started", "opened", "loaded"}));
        // Two pictures mean the load used the third serve, the second body, and not the
        // validator's copy.
        QCOMPARE(d.PictureCount(), 2);
        QCOMPARE(d.Picture(0).pLabel, QString("second"));
        QCOMPARE(d.CanvasCount(), 2);
        QCOMPARE(d.currentDocumentUrl(), server.Url("/changing.json"));

        // The same bytes twice: the same document either way.
        server.Reply("/same.json", 200, first);
        // The same document is validated and loaded again, with bytes that do not change between
        // the two requests.
        d.Validate(server.Url("/same.json"), NotCancellable);
        // The count is 2 because r still holds the names from the first round; QTRY waits for the
        // new report.
        QTRY_COMPARE(r.names.count("validated"), 2);
        d.Load(server.Url("/same.json"), false, NotCancellable);
        QTRY_COMPARE(r.names.count("loaded"), 2);
        QCOMPARE(d.PictureCount(), 1);
        QCOMPARE(d.Picture(0).pLabel, QString("first"));
        QVERIFY(d.currentIIIFJsonText().contains("\"first\""));
    }

    // A manifest file is read again when it is loaded: a file changed since
    // its validation is loaded as it is now, also when its length stayed.
    void aFileIsLoadedAsItIsNow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("large"); // past what the validation keeps whole: known by its digest
        // Columns: how the file changes after validation, the first picture's label expected after
        // the load, the picture count expected (0 when the load must fail), and whether the file
        // is padded.
        QTest::newRow("unchanged") << "none" << "first" << 1 << false;
        QTest::newRow("longer") << "longer" << "second" << 2 << false;
        QTest::newRow("same length, other bytes") << "same length" << "FIRST" << 1 << false;
        QTest::newRow("gone") << "removed" << QString() << 0 << false;
        QTest::newRow("large, unchanged") << "none" << "first" << 1 << true;
        QTest::newRow("large, same length, other bytes") << "same length" << "FIRST" << 1 << true;
    }
    void aFileIsLoadedAsItIsNow()
    {
        QFETCH(QString, change);
        QFETCH(QString, label);
        QFETCH(int, rows);
        QFETCH(bool, large);
        QByteArray first = Manifest({Canvas(server.Url("/i/a"), "first", kApi1)});
        // The padding member goes right after the opening brace: 17 * 1024 * 1024 = 17,825,792
        // extra bytes, in a member the manifest reading does not use.
        if (large)
            first.insert(1, "\"padding\":\"" + QByteArray(17 * 1024 * 1024, 'x') + "\",");
        QByteArray now = first;
        // "longer" writes a two-canvas manifest of another size; "same length" swaps "first" for
        // "FIRST", seven bytes each with their quotes, so the size stays the same.
        if (change == "longer")
            now = Manifest({Canvas(server.Url("/i/a"), "second", kApi1), Canvas(server.Url("/i/b"), "second b", kApi1)});
        else if (change == "same length")
            now.replace("\"first\"", "\"FIRST\"");
        // This checks the data rows themselves: only "longer" changes the size, and "none" and
        // "removed" leave now equal to first.
        QCOMPARE(now.size() == first.size(), change != "longer");
        QTemporaryDir dir;
        const QString path = dir.filePath("m.json");
        // The write fails on a failed open or a short write. The QFile closes when it goes out of
        // scope, before Validate or Load reads the file.
        const auto write = [&](const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(write(first));
        // The document is given a file URL, so this test reads the disk and not the server.
        const QString url = QUrl::fromLocalFile(path).toString();
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        TReports r(d);
        d.Validate(url, NotCancellable);
        QTRY_VERIFY(r.names.contains("validated"));
        QCOMPARE(r.validation.outcome, TValidation::Valid);
        // The file is removed or rewritten only after "validated", so any difference the load sees
        // comes from reading the file again.
        if (change == "removed")
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(write(now));
        d.Load(url, false, NotCancellable);
        QTRY_VERIFY(r.Ended());
        // Only the "gone" row expects no rows: its load must end with "failed" and a message about
        // the missing file.
        if (rows == 0) {
            QCOMPARE(r.names.last(), QString("failed"));
            QVERIFY2(r.failure.message.contains("no such file"), qPrintable(r.failure.message));
            return;
        }
        QCOMPARE(r.names, (QStringList{"validated", "started", "opened", "loaded"}));
        QCOMPARE(d.PictureCount(), rows);
        // "FIRST" in the same-length rows shows the load read the new bytes even though the size
        // matched.
        QCOMPARE(d.Picture(0).pLabel, label);
    }

    // Failures are reported, with the server's own message when it sent an error envelope.
    void failuresAreReported_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("envelope");
        // The error envelope holds response.error.msg. Its text becomes envelopeMessage, and the
        // general message only has to start with the fixed prefix.
        QTest::newRow("error envelope") << QByteArray(R"({"response":{"error":{"code":7,"msg":"No such book"}}})")
                                        << "An Error occured: unable to open given IIIF manifest : " << "No such book";
        // An empty canvases array and a body that is not JSON both end with the same "no pictures"
        // message and no envelope text.
        QTest::newRow("no canvases") << Manifest({}) << "The document has no pictures." << QString();
        QTest::newRow("not JSON") << QByteArray("<html>gone</html>") << "The document has no pictures." << QString();
    }
    void failuresAreReported()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, envelope);
        server.Reply("/failing.json", 200, body);
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        TReports r(d);
        d.Load(server.Url("/failing.json"), false, NotCancellable);
        QTRY_VERIFY(r.Ended());
        // Load without Validate starts with "started". A failed load reports no "opened".
        QCOMPARE(r.names, (QStringList{"started", "failed"}));
        QVERIFY2(r.failure.message.startsWith(message), qPrintable(r.failure.message));
        QCOMPARE(r.failure.envelopeMessage, envelope);
        // A failure leaves the document neither opening nor filling, so another Load can follow on
        // the same object.
        QVERIFY(!d.Opening() && !d.Filling());

        // r stays connected to d along with r2, because the connections use d as their context, so
        // r2 starts with an empty list.
        TReports r2(d);
        // The test expects no connection at this address.
        d.Load("http://127.0.0.1:9/book.json", false, NotCancellable);
        QTRY_VERIFY(r2.Ended());
        // An address that cannot be reached reports only "unreachable", without "started".
        QCOMPARE(r2.names, QStringList{"unreachable"});
    }

    // The repository's own manifests take each canvas's first image
    // resource: a missing or null "@id" reads as empty, another type ends the fill.
    void repositoryImageIds_data()
    {
        QTest::addColumn<QByteArray>("resource");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QString>("resId");
        QTest::newRow("an address") << QByteArray("{\"@id\":\"http://example.org/i/full/full/0/default.jpg\"}")
                                    << QStringList{"started", "opened", "loaded"} << "http://example.org/i/full/full/0/default.jpg";
        QTest::newRow("no @id") << QByteArray("{\"@type\":\"dctypes:Image\"}") << QStringList{"started", "opened", "loaded"}
                                << QString("");
        QTest::newRow("null @id") << QByteArray("{\"@id\":null}") << QStringList{"started", "opened", "loaded"} << QString("");
        QTest::newRow("a number") << QByteArray("{\"@id\":5}") << QStringList{"started", "opened", "failed"} << QString();
    }
    void repositoryImageIds()
    {
        QFETCH(QByteArray, resource);
        QFETCH(QStringList, reports);
        QFETCH(QString, resId);
        // This canvas has no type, size or image service, only a label and the image resource
        // under test.
        const QByteArray canvas = "{\"label\":\"p. 1\",\"images\":[{\"resource\":" + resource + "}]}";
        server.Reply("/repository.json", 200, Manifest({canvas}));
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        TReports r(d);
        // Load's second argument is true here and false in every other test. This test's heading
        // ties it to the repository's own manifests.
        d.Load(server.Url("/repository.json"), true, NotCancellable);
        QTRY_VERIFY(r.Ended());
        QCOMPARE(r.names, reports);
        // The picture is checked only when the fill finished. A numeric "@id" ends it with
        // "failed".
        if (reports.last() == "loaded") {
            QCOMPARE(d.PictureCount(), 1);
            QCOMPARE(d.Picture(0).ResId, resId);
            QCOMPARE(d.Picture(0).pLabel, QString("p. 1"));
        }
    }

    // The thumbnails are kept at the size the document was given; bytes that
    // are no picture fail their own row, and every other row gets its thumbnail.
    void thumbnailsAtTheSizeGiven()
    {
        // Every thumbnail but one is the large PNG, so each row that succeeds must be scaled down
        // from 5600 x 5600.
        server.Reply("/thumbs/huge.png", 200, HugePng(), "image/png");
        // The junk body is sent with an image content type, so its failure must come from decoding
        // the bytes, not from the header.
        server.Reply("/thumbs/junk.png", 200, "<html>no picture</html>", "image/png");
        QByteArrayList canvases;
        // Thirty canvases, and only index 7 points at the junk thumbnail.
        for (int i = 0; i < 30; ++i)
            canvases << CanvasWithThumbnail(server.Url(QStringLiteral("/i/t%1").arg(i)),
                                            server.Url(i == 7 ? "/thumbs/junk.png" : "/thumbs/huge.png"));
        server.Reply("/thumbs.json", 200, Manifest(canvases));
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        TReports r(d);
        d.Load(server.Url("/thumbs.json"), false, NotCancellable);
        QTRY_VERIFY(r.Ended());
        QCOMPARE(r.names.last(), QString("loaded"));
        QCOMPARE(d.PictureCount(), 30);
        // A square 5600 x 5600 picture fitted into 150 x 200 scales by the smaller ratio,
        // 150/5600, which gives 150 x 150.
        d.SetThumbnailSize(QSize(150, 200));
        // The spy is made after the load, so it counts only thumbnail failures.
        QSignalSpy failed(&d, &TDocument::thumbnailFailed);
        d.LoadThumbnails(0, 30);
        // All passes must drain before the counts are checked. Thirty large decodes get up to 30
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(d.Thumbnails().RunningPasses(), 0, 30000);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(d.Picture(7).ThumbError, QStringLiteral("not a picture"));
        // The failed row stays dirty and keeps its error text. Every other row is no longer dirty.
        QVERIFY(d.Picture(7).Dirty);
        for (int i = 0; i < 30; ++i) {
            if (i == 7)
                continue;
            QVERIFY2(!d.Picture(i).Dirty, qPrintable(QString::number(i)));
            QCOMPARE(d.Picture(i).Bitmap.size(), QSize(150, 150));
        }
        // Smaller cells: the thumbnails kept shrink with them, without a download.
        const int downloads = d.Thumbnails().Downloads();
        // 60 x 80 gives 60 x 60 from the kept 150 x 150 bitmaps. Row 7 has no bitmap to shrink and
        // stays null.
        d.SetThumbnailSize(QSize(60, 80));
        QCOMPARE(d.Picture(0).Bitmap.size(), QSize(60, 60));
        QCOMPARE(d.Picture(29).Bitmap.size(), QSize(60, 60));
        QVERIFY(d.Picture(7).Bitmap.isNull());
        QCOMPARE(d.Thumbnails().Downloads(), downloads);
    }

    // The full view's picture is decoded no larger than the view can show, and never enlarged.
    void pictureWithinTheFitGiven_data()
    {
        QTest::addColumn<QSize>("fit");
        QTest::addColumn<QSize>("shown");
        // The picture is square, so the smaller side of the fit limits it: 800 x 600 gives 600 x
        // 600, and 3840 x 1080 gives 1080 x 1080. A fit of 8000 x 6000 leaves it at 5600, because
        // it is never enlarged.
        QTest::newRow("a view of 800 x 600") << QSize(800, 600) << QSize(600, 600);
        QTest::newRow("twice a 1920 x 1080 screen") << QSize(3840, 1080) << QSize(1080, 1080);
        QTest::newRow("larger than the picture") << QSize(8000, 6000) << QSize(5600, 5600);
    }
    void pictureWithinTheFitGiven()
    {
        QFETCH(QSize, fit);
        QFETCH(QSize, shown);
        server.Reply("/picture/huge.png", 200, HugePng(), "image/png");
        TDocument d(QImage(4, 4, QImage::Format_RGB32));
        d.SetPictureFit(fit);
        QSignalSpy ready(&d, &TDocument::pictureReady);
        QSignalSpy failed(&d, &TDocument::pictureFailed);
        const QString url = server.Url("/picture/huge.png");
        d.RequestPicture(url, url, NotCancellable);
        // The wait ends on either signal, so a failure stops it early. The next line then requires
        // that it was a success.
        QTRY_COMPARE_WITH_TIMEOUT(ready.count() + failed.count(), 1, 20000);
        QCOMPARE(ready.count(), 1);
        // The first argument of pictureReady is the decoded image; only its size is compared.
        QCOMPARE(ready.first().at(0).value<QImage>().size(), shown);
    }

    // An open ended while its canvases wait for their documents says nothing
    // more, and the document, destroyed meanwhile, does not wait for the server.
    void endsAtOnce()
    {
        std::atomic<bool> release{false};
        // Each /slow/ request is held for up to 1000 x 10 ms = 10 seconds, or until release is
        // set.
        server.HandlePrefix("/slow/", [&release](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 1000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("{}", "application/json");
        });
        QByteArrayList canvases;
        canvases << Canvas(server.Url("/i/p0"), "p0", kApi1);
        // Canvases 1 to 39 use the version 2 context, and their service documents are on the held
        // route, so filling stops after canvas 0.
        for (int i = 1; i < 40; ++i)
            canvases << Canvas(server.Url(QStringLiteral("/slow/p%1").arg(i)), "p", kApi2);
        server.Reply("/slow.json", 200, Manifest(canvases));

        auto d = std::make_unique<TDocument>(QImage(4, 4, QImage::Format_RGB32));
        TReports r(*d);
        d->Load(server.Url("/slow.json"), false, NotCancellable);
        QTRY_COMPARE(r.rows, 1); // canvas 0 needs no document; canvas 1 waits
        QVERIFY(d->Filling());
        // Filling is false as soon as CancelOpen returns, without waiting for the held requests.
        d->CancelOpen();
        QVERIFY(!d->Filling());
        // Everything reported up to the cancel is in before. Then, for 300 ms, no new name or row
        // may arrive, which qWaitFor shows by returning false.
        const QStringList before = r.names;
        QVERIFY(!QTest::qWaitFor([&] { return r.names != before || r.rows != 1; }, 300));

        // A fresh open on the same document, with requests held again, so that destruction happens
        // mid-fill.
        TReports r2(*d);
        d->Load(server.Url("/slow.json"), false, NotCancellable);
        QTRY_COMPARE(r2.rows, 1);
        QElapsedTimer destroying;
        destroying.start();
        // The document is destroyed while its service requests are held for up to 10 seconds, yet
        // this must take less than 2 seconds.
        d.reset();
        QVERIFY2(destroying.elapsed() < 2000, qPrintable(QString::number(destroying.elapsed())));
        // Releasing the handlers lets the held server workers return before the test ends.
        release = true;
    }
};

FOLIANNE_TEST(TestDocumentCore)
#include "tst_document.moc"
