// The picture-table fill fetches image information documents concurrently and
// still behaves exactly like a canvas-by-canvas fill.
#include "iiif/CanvasObject.h"
#include "iiif/InfoDocFetcher.h"
#include "iiif/ImageUrl.h"
#include "iiif/PictureFill.h"
#include "iiif/Transfer.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// What a fill leaves behind: its rows, the row count seen by each progress
// call, and the error that ended it.
struct TOutcome {
    QList<QStringList> rows;
    QList<int> progressAt;
    QString error;
};

QStringList RowText(const TPictureRow& r)
{
    return {QString::number(r.ID), r.Location, r.pLabel, r.ResId, r.DumbImg ? "dumb" : "iiif",
            r.IsThumb ? "thumb" : "-", r.ThumbUrl, r.Missing};
}

// The reference: every canvas mapped on its own with its synchronous fetch,
// one after the other. A canvas that cannot be mapped, or whose information
// document is unreadable, is a row without its picture that says why.
TOutcome SequentialFill(const json::array& canvases)
{
    TOutcome out;
    TPictures table;
    bool anyPicture = false;
    for (size_t i = 0; i < canvases.size(); ++i) {
        out.progressAt << table.RecordCount();
        TCanvasObject model;
        TPictureRow row;
        row.ID = qint32(i);
        try {
            model.SetCanvasJson(canvases.at(i).as_object(), DownloadInfoDocument);
            if (!model.InfoDocumentProblem().isEmpty())
                throw EFolianneError(model.InfoDocumentProblem());
            const bool iiif = model.isImage() && !model.isDumbRepository();
            row.ResId = iiif ? model.IIIFimageBaseUrl() : model.DumbImageUrl();
            if (model.ThumbnailExists()) {
                row.IsThumb = true;
                row.ThumbUrl = model.ThumbnailUrl();
                row.Location = row.ResId;
            } else {
                row.Location = RewriteImageUrl(row.ResId, {}, QStringLiteral(",130"), {}, {}, {});
            }
            row.DumbImg = !iiif;
            anyPicture = true;
        } catch (const EFolianneError& e) {
            row.DumbImg = true;
            row.Missing = e.Message();
        }
        row.pLabel = model.CanvasLabel();
        table.Append(row);
    }
    if (!anyPicture && !table.Rows().empty())
        out.error = table.Rows().front().Missing;
    for (const TPictureRow& r : table.Rows())
        out.rows << RowText(r);
    return out;
}

TOutcome ConcurrentFill(const json::array& canvases)
{
    TOutcome out;
    TPictures table;
    try {
        FillTableFromCanvases(canvases, table, [&] { out.progressAt << table.RecordCount(); });
    } catch (const EFolianneError& e) {
        out.error = e.Message();
    }
    for (const TPictureRow& r : table.Rows())
        out.rows << RowText(r);
    return out;
}

const QByteArray kInfoDoc = J("{'@context':'http://iiif.io/api/image/2/context.json','protocol':'http://iiif.io/api/image',"
                              "'profile':['http://iiif.io/api/image/2/level2.json',{'supports':['mirroring']}]}");
// A "supports" entry that cannot be read as text: the service is not usable.
const QByteArray kUnreadableInfoDoc = J("{'profile':['http://iiif.io/api/image/2/level2.json',{'supports':[{'a':1}]}]}");

} // namespace

class TestConcurrentFill : public QObject {
    Q_OBJECT
    // More workers than the fill has connections, so the server never queues.
    TTestServer server{64};
    std::atomic<bool> delays{true};
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    json::value parsed;
    int sets = 0;

    // One canvas per letter of pattern, its image service at /set<n>/c<i>
    // (a new n for every call):
    //   2  Image API 2 context, the service answers its information document
    //   s  the same with the https form of the context
    //   t  the same, and the canvas declares a thumbnail
    //   d  Image API 2, the same service id as canvas 0
    //   h  Image API 2, the service answers an HTML page with status 200
    //   u  Image API 2, an information document whose profile cannot be read
    //   x  Image API 2, the service answers 404
    //   w  Image API 2, but the canvas width is not a number (mapping error)
    //   1  Image API 1 context: no information document
    //   p  a plain image without service
    // Every service answers after delayMs, canvas slowAt after slowMs.
    const json::array& Publish(const QByteArray& pattern, int delayMs, int slowAt = -1, int slowMs = 0)
    {
        const QString set = QStringLiteral("set%1").arg(++sets);
        QByteArrayList canvases;
        for (int i = 0; i < pattern.size(); ++i) {
            const char kind = pattern.at(i);
            const QString path = QStringLiteral("/%1/c%2").arg(set).arg(i);
            const QByteArray serviceId = server.Url(kind == 'd' ? QStringLiteral("/%1/c0").arg(set) : path).toUtf8();
            QByteArray context = "http://iiif.io/api/image/2/context.json";
            if (kind == 's')
                context = "https://iiif.io/api/image/2/context.json";
            else if (kind == '1')
                context = "http://iiif.io/api/image/1/context.json";
            QByteArray resource;
            if (kind == 'p')
                resource = J("{'@id':'http://files.example.org/scan/p") + QByteArray::number(i) + J(".jpg'}");
            else
                resource = J("{'@id':'") + serviceId + J("/full/full/0/default.jpg','service':{'@context':'") + context +
                           J("','@id':'") + serviceId + J("'}}");
            canvases << J("{'label':'canvas ") + QByteArray::number(i) + J("','width':") +
                            (kind == 'w' ? J("'wide'") : QByteArray("100")) + J(",'height':200,") +
                            (kind == 't' ? J("'thumbnail':{'@id':'http://thumbs.example.org/t.jpg'},") : QByteArray()) +
                            J("'images':[{'@type':'oa:Annotation','motivation':'sc:painting','resource':") + resource +
                            "}]}";

            const int status = kind == 'x' ? 404 : 200;
            const std::string body = (kind == 'h' ? QByteArray("<html><body>An image server</body></html>")
                                      : kind == 'u' ? kUnreadableInfoDoc
                                                    : kInfoDoc).toStdString();
            const std::string type = kind == 'h' ? "text/html" : "application/ld+json";
            const int wait = i == slowAt ? slowMs : delayMs;
            // The document answers at the address the Image API gives it, and at the bare id.
            const auto answer = [this, status, body, type, wait](const httplib::Request&, httplib::Response& res) {
                const int now = ++inFlight;
                for (int seen = maxInFlight; now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
                }
                if (delays)
                    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                --inFlight;
                res.status = status;
                res.set_content(body, type.c_str());
            };
            server.Handle(path, answer);
            server.Handle(path + QStringLiteral("/info.json"), answer);
        }
        const QByteArray text = "[" + canvases.join(',') + "]";
        parsed = json::parse(json::string_view(text.constData(), size_t(text.size())));
        return parsed.as_array();
    }

    // The reference run, without the servers' delays.
    TOutcome Reference(const json::array& canvases)
    {
        delays = false;
        TOutcome out = SequentialFill(canvases);
        delays = true;
        return out;
    }

private slots:
    void sameTableFarFaster_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::newRow("all Image API 2") << QByteArray(32, '2');
        QTest::newRow("mixed contexts") << QByteArray("2t1p2s22d1hu2p21222s2t2dd1222p22s2t2h2u");
    }
    void sameTableFarFaster()
    {
        QFETCH(QByteArray, pattern);
        const int delayMs = 200;
        const json::array& canvases = Publish(pattern, delayMs);
        const TOutcome expected = Reference(canvases);
        QVERIFY(expected.error.isEmpty());
        QCOMPARE(expected.rows.size(), pattern.size());
        const auto dumb = std::count_if(expected.rows.cbegin(), expected.rows.cend(),
                                        [](const QStringList& row) { return row.at(4) == "dumb"; });
        QCOMPARE(dumb, pattern.count('p') + pattern.count('h') + pattern.count('u'));

        // The first fill opens the connections, the second reuses them (the
        // test server drops a connection after a second of idling).
        const TOutcome cold = ConcurrentFill(canvases);
        QCOMPARE(cold.rows, expected.rows);
        QElapsedTimer clock;
        clock.start();
        const TOutcome got = ConcurrentFill(canvases);
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(got.error, QString());
        QCOMPARE(got.rows, expected.rows);
        // One progress call per canvas, in order, each before that canvas's row.
        QCOMPARE(got.progressAt, expected.progressAt);
        const qsizetype fetches = pattern.size() - pattern.count('1') - pattern.count('p');
        QVERIFY2(elapsed < fetches * delayMs / 4,
                 qPrintable(QStringLiteral("%1 ms for %2 documents of %3 ms").arg(elapsed).arg(fetches).arg(delayMs)));
    }

    // Canvases that fail are rows without their pictures, each with its own
    // reason and in canvas order however their answers arrive; the fill goes on.
    void failuresAreRowsInCanvasOrder_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<int>("slowAt");
        QTest::addColumn<int>("failingCanvas");
        QTest::addColumn<QString>("reason"); // %1: the failing canvas's service path
        // Canvas 3's 404 arrives last, canvas 9's first.
        QTest::newRow("earlier 404 answering later") << QByteArray("222x22222x2222222222") << 3 << 3 << "Fatal error reading %1";
        QTest::newRow("mapping error before a 404") << QByteArray("22w22x22222222") << -1 << 2 << "Value cannot be read as integer";
        QTest::newRow("slow 404 before a mapping error") << QByteArray("2222x2w2222") << 4 << 4 << "Fatal error reading %1";
        QTest::newRow("slow web page before a 404") << QByteArray("2h2x22") << 1 << 1 << "The image information of %1 cannot be read";
    }
    void failuresAreRowsInCanvasOrder()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(int, slowAt);
        QFETCH(int, failingCanvas);
        QFETCH(QString, reason);
        const json::array& canvases = Publish(pattern, 20, slowAt, 400);
        const TOutcome expected = Reference(canvases);
        QCOMPARE(expected.progressAt.size(), pattern.size());
        QVERIFY(expected.error.isEmpty());
        QCOMPARE(expected.rows.at(failingCanvas).last(), reason.arg(server.Url(QStringLiteral("/set%1/c%2").arg(sets).arg(failingCanvas))));
        const auto missing = std::count_if(expected.rows.cbegin(), expected.rows.cend(),
                                           [](const QStringList& row) { return !row.last().isEmpty(); });
        QCOMPARE(missing, pattern.count('x') + pattern.count('w') + pattern.count('h'));

        const TOutcome got = ConcurrentFill(canvases);
        QCOMPARE(got.error, QString());
        QCOMPARE(got.progressAt, expected.progressAt);
        QCOMPARE(got.rows, expected.rows);
    }

    // With no picture at all the fill fails, for the first canvas's reason.
    void noPictureAtAllFails()
    {
        const json::array& canvases = Publish("xwx", 20, 0, 200);
        const TOutcome expected = Reference(canvases);
        QCOMPARE(expected.error, "Fatal error reading " + server.Url(QStringLiteral("/set%1/c0").arg(sets)));
        const TOutcome got = ConcurrentFill(canvases);
        QCOMPARE(got.error, expected.error);
        QCOMPARE(got.rows, expected.rows);
    }

    void boundsTheFetchesInFlight()
    {
        const json::array& canvases = Publish(QByteArray(80, '2'), 50);
        maxInFlight = 0;
        const TOutcome got = ConcurrentFill(canvases);
        QCOMPARE(got.rows.size(), 80);
        QVERIFY2(maxInFlight <= TInfoDocFetcher::MaxConcurrent, qPrintable(QString::number(maxInFlight)));
        // More than the six connections one network manager opens to a server.
        QVERIFY2(maxInFlight > 6, qPrintable(QString::number(maxInFlight)));
    }

    // The application quits (its window closed) while the fill waits for a
    // document that is slow to come: the fill ends at once instead of
    // waiting in a loop that can no longer run.
    void quitDuringAFillEndsIt()
    {
        const QByteArray text = J("[{'label':'a','width':1,'height':1,'images':[{'@type':'oa:Annotation','motivation':"
                                  "'sc:painting','resource':{'@id':'x','service':{'@context':"
                                  "'http://iiif.io/api/image/2/context.json','@id':'http://127.0.0.1:9/slow'}}}]}]");
        const json::array canvases = json::parse(json::string_view(text.constData(), size_t(text.size()))).as_array();
        auto released = std::make_shared<std::atomic<bool>>(false);
        const TInfoDocFetch slow = [released](const QString&, QByteArray&) {
            for (int i = 0; i < 1000 && !*released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        };
        // A fill that never ends would hold this thread: a watchdog ends the program.
        std::atomic<bool> over{false};
        std::thread watchdog([&over] {
            for (int i = 0; i < 2000 && !over; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!over) {
                std::fputs("quitDuringAFillEndsIt: the fill did not end after the quit\n", stderr);
                std::abort();
            }
        });
        QString outcome;
        QElapsedTimer t;
        QTimer::singleShot(0, [&] {
            t.start();
            QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
            TPictures table;
            try {
                FillTableFromCanvases(canvases, table, {}, slow);
                outcome = QStringLiteral("filled");
            } catch (const EFolianneError& e) {
                outcome = e.Message();
            }
        });
        QCoreApplication::exec();
        over = true;
        watchdog.join();
        *released = true;
        QCOMPARE(outcome, transfertext::Cancelled());
        QVERIFY(t.elapsed() < 5000);
    }
};

FOLIANNE_TEST(TestConcurrentFill)
#include "tst_concurrentfill.moc"
