// The information-document fetcher: the requests it makes, its bounds, the
// connections it keeps, and how its fetches end.
#include "iiif/InfoDocFetcher.h"
#include "iiif/InfoDocWait.h"
#include "iiif/Transfer.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QTest>
#include <QThread>
#include <httplib.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

// What a server's document routes saw: requests open at once, the most at
// once, the client ports they came from.
struct TLoad {
    // Guards the other fields, which the server's handler threads update while the test thread
    // reads them.
    std::mutex mutex;
    // Requests now inside the delay; it rises before the sleep and falls after it.
    int open = 0;
    // The highest value open reached, used to check how many requests the fetcher keeps on the
    // wire at once.
    int maxOpen = 0;
    // Each distinct client port stands for one connection, so a kept-alive connection adds its
    // port only once.
    std::set<int> ports;
};

// Routes whose answers never end on their own: the server dribbles a body
// until the client goes away (or the test releases it).
struct THold {
    // Atomics, because server threads write these values while the test thread polls them.
    std::atomic<int> opened{0};
    // Counts answers whose write failed, meaning the client closed the connection.
    std::atomic<int> gone{0};
    // Once set, it ends each dribbling loop so server threads can finish after the test.
    std::atomic<bool> release{false};
};

// The calls of one fetch's callbacks.
struct TCalls {
    // Must end at exactly 1; any higher value shows that a callback ran twice.
    int count = 0;
    bool fetched = false;
    QByteArray body;
    QThread* thread = nullptr;
};

// Puts the id into the document, so a callback's body shows which id it was served for.
QByteArray DocFor(const QString& id) { return "{\"@id\":\"" + id.toUtf8() + "\"}"; }

} // namespace

class TestInfoDocFetcher : public QObject {
    Q_OBJECT
    // More workers than a fetcher's connections, so the server never queues.
    TTestServer server{64};
    // Gives each test its own path prefix on the shared server, so routes and hit counts from
    // other tests do not mix.
    int sets = 0;

    QString NextPrefix() { return QStringLiteral("/set%1").arg(++sets); }

    // Because == binds before &&, a request counts when it lies under the prefix and its path's
    // ending in /info.json matches infoJson.
    int HitsUnder(const QString& prefix, bool infoJson) const
    {
        int n = 0;
        for (const TRecordedRequest& r : server.Requests())
            n += r.path.startsWith(prefix + '/') && r.path.endsWith(QLatin1String("/info.json")) == infoJson ? 1 : 0;
        return n;
    }

    // count image services under a new prefix, as image servers publish
    // them: the bare id answers 303 to its info.json, which answers after
    // delayMs.
    QStringList Publish(int count, int delayMs, QString& prefix, const std::shared_ptr<TLoad>& load)
    {
        // A fresh prefix each call keeps this set's hits apart from earlier ones.
        prefix = NextPrefix();
        server.HandlePrefix(prefix + '/', [this, delayMs, load](const httplib::Request& req, httplib::Response& res) {
            const QString path = QString::fromStdString(req.path);
            if (!path.endsWith(QLatin1String("/info.json"))) {
                // A bare id is redirected to its info.json with 303, as image servers do; the
                // tests expect the fetcher not to need this step.
                res.status = 303;
                res.set_header("Location", server.Url(path + QStringLiteral("/info.json")).toStdString());
                return;
            }
            {
                std::lock_guard<std::mutex> lock(load->mutex);
                // Records the open count and the client port under the lock before the sleep, so
                // overlapping requests are counted.
                load->maxOpen = std::max(load->maxOpen, ++load->open);
                load->ports.insert(req.remote_port);
            }
            // The delay keeps each request open long enough for concurrency to be seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            {
                std::lock_guard<std::mutex> lock(load->mutex);
                --load->open;
            }
            res.status = 200;
            // The document's id is the bare id's URL, the path minus "/info.json", so it equals
            // the id that was requested.
            res.set_content(DocFor(server.Url(path.chopped(int(strlen("/info.json"))))).toStdString(),
                            "application/ld+json");
        });
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids << server.Url(QStringLiteral("%1/c%2").arg(prefix).arg(i));
        return ids;
    }

    // Requests every id, each call recorded in its slot of calls.
    static void RequestAll(TInfoDocFetcher& fetcher, const QStringList& ids, std::vector<TCalls>& calls)
    {
        // Sizes the vector before any request, so callbacks index into it safely; callbacks hold
        // calls by reference, so it must outlive them.
        calls.assign(size_t(ids.size()), {});
        for (int i = 0; i < ids.size(); ++i)
            fetcher.Request(ids[i], [&calls, i](bool fetched, QByteArray body) {
                TCalls& c = calls[size_t(i)];
                ++c.count;
                c.fetched = fetched;
                c.body = body;
                c.thread = QThread::currentThread();
            });
    }

    // Total callback runs across all slots, which tests wait on until it reaches the number of
    // requests.
    static int Calls(const std::vector<TCalls>& calls)
    {
        int n = 0;
        for (const TCalls& c : calls)
            n += c.count;
        return n;
    }

private slots:
    // Each document costs one request, to its info.json; the fetcher keeps
    // MaxConcurrent on the wire over kept-alive connections, which the next
    // fetcher of the thread goes on using.
    void oneRequestPerDocumentOverKeptConnections()
    {
        auto load = std::make_shared<TLoad>();
        QString prefix;
        // 250 services with a 20 ms answer delay; 200 go to the first fetcher and 50 to the
        // second.
        const QStringList ids = Publish(250, 20, prefix, load);
        const QStringList first = ids.mid(0, 200);
        const QStringList second = ids.mid(200);

        std::vector<TCalls> calls;
        {
            TInfoDocFetcher fetcher(NotCancellable);
            RequestAll(fetcher, first, calls);
            // Right after the requests, before the event loop runs, MaxConcurrent are already
            // started and the rest wait in the queue.
            QCOMPARE(fetcher.InFlight(), TInfoDocFetcher::MaxConcurrent);
            QCOMPARE(fetcher.Queued(), 200 - TInfoDocFetcher::MaxConcurrent);
            QTRY_COMPARE_WITH_TIMEOUT(Calls(calls), 200, 30000);
            QCOMPARE(fetcher.InFlight(), 0);
            QCOMPARE(fetcher.Queued(), 0);
        }
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(calls[size_t(i)].count, 1);
            QVERIFY(calls[size_t(i)].fetched);
            QCOMPARE(calls[size_t(i)].body, DocFor(first[i]));
        }
        // Exactly one info.json hit per document and no bare-id hits, so no 303 round trip is
        // taken.
        QCOMPARE(HitsUnder(prefix, true), 200);
        QCOMPARE(HitsUnder(prefix, false), 0);
        {
            std::lock_guard<std::mutex> lock(load->mutex);
            QVERIFY2(load->maxOpen <= TInfoDocFetcher::MaxConcurrent, qPrintable(QString::number(load->maxOpen)));
            // More than the six connections one network manager opens to a server.
            QVERIFY2(load->maxOpen > 6, qPrintable(QString::number(load->maxOpen)));
        }

        // Created after the first fetcher is destroyed, to check that connections carry over
        // between fetchers of the thread.
        TInfoDocFetcher next(NotCancellable);
        RequestAll(next, second, calls);
        QTRY_COMPARE_WITH_TIMEOUT(Calls(calls), int(second.size()), 30000);
        QCOMPARE(HitsUnder(prefix, true), 250);
        std::lock_guard<std::mutex> lock(load->mutex);
        // Three managers of at most six connections each, for both fetchers.
        QVERIFY2(load->ports.size() <= 18, qPrintable(QString::number(load->ports.size())));
    }

    void statusesAndFailures_data()
    {
        QTest::addColumn<QByteArray>("info"); // how {id}/info.json answers
        QTest::addColumn<int>("bare");        // the status of the bare id (303: to its info.json)
        QTest::addColumn<QString>("id");      // "{svc}" stands for the server's id
        QTest::addColumn<QByteArray>("body"); // the document fetched (none: not fetched)
        QTest::addColumn<int>("infoHits");
        QTest::addColumn<int>("bareHits");

        const auto row = [](const char* name, const char* info, int bare, const QString& id, const char* body,
                            int infoHits, int bareHits) {
            QTest::newRow(name) << QByteArray(info) << bare << id << QByteArray(body) << infoHits << bareHits;
        };
        const QString svc = QStringLiteral("{svc}");
        // The columns after the name are info.json's answer, the bare id's status, the id, the
        // expected body, info.json hits and bare-id hits.
        row("info.json answers", "200", 303, svc, "info doc", 1, 0);
        // A trailing slash in the id still reaches the same info.json path, once.
        row("id ending in a slash", "200", 303, svc + '/', "info doc", 1, 0);
        // A redirect of info.json is followed to the moved document.
        row("info.json moved", "moved", 303, svc, "moved doc", 1, 0);
        // When info.json fails, the fetcher falls back to the bare id, and that id is hit once.
        row("info.json 404, bare id 200", "404", 200, svc, "bare doc", 1, 1);
        row("info.json 500, bare id 200", "500", 200, svc, "bare doc", 1, 1);
        row("both 404", "404", 404, svc, "", 1, 1);
        // A body cut off mid-answer counts as a failure without falling back to the bare id, even
        // though the bare id would answer 200.
        row("info.json cut off", "cut", 200, svc, "", 1, 0);
        // No server listens on a free loopback port, so nothing is recorded and the fetch fails.
        row("closed port", "200", 200, QStringLiteral("http://127.0.0.1:%1/svc").arg(testmain::FreeLoopbackPort()), "",
            0, 0);
        // A file URL is not requested at all and fails.
        row("not a web address", "200", 200, QStringLiteral("file:///etc/hostname"), "", 0, 0);
    }
    void statusesAndFailures()
    {
        QFETCH(QByteArray, info);
        QFETCH(int, bare);
        QFETCH(QString, id);
        QFETCH(QByteArray, body);
        QFETCH(int, infoHits);
        QFETCH(int, bareHits);

        // A new prefix per row, so Hits counts only this row's requests.
        const QString prefix = NextPrefix();
        const QString barePath = prefix + QStringLiteral("/svc");
        const QString infoPath = barePath + QStringLiteral("/info.json");
        if (info == "cut")
            server.CloseMidAnswer(infoPath, "{\"@id\":", 1000);
        else if (info == "moved")
            server.Redirect(infoPath, prefix + QStringLiteral("/elsewhere"));
        else
            server.Reply(infoPath, info.toInt(), info == "200" ? "info doc" : "<html>no</html>");
        // Always registered, but only the "moved" row's redirect reaches it.
        server.Reply(prefix + QStringLiteral("/elsewhere"), 200, "moved doc");
        if (bare == 303)
            server.Redirect(barePath, infoPath, 303);
        else
            server.Reply(barePath, bare, bare == 200 ? "bare doc" : "<html>no</html>");

        // Swaps the placeholder for the bare id's server URL; literal ids such as the file URL
        // contain no placeholder and stay as given.
        id.replace(QStringLiteral("{svc}"), server.Url(barePath));
        TInfoDocFetcher fetcher(NotCancellable);
        std::vector<TCalls> calls;
        RequestAll(fetcher, {id}, calls);
        QTRY_COMPARE(calls[0].count, 1);
        // An empty expected body means the fetch must fail.
        QCOMPARE(calls[0].fetched, !body.isEmpty());
        QCOMPARE(calls[0].body, body);
        QCOMPARE(server.Hits(infoPath), infoHits);
        QCOMPARE(server.Hits(barePath), bareHits);
        QCOMPARE(fetcher.InFlight(), 0);
    }

    // Requests of an id queued or under way join its fetch.
    void sharesAFetchPerId()
    {
        auto load = std::make_shared<TLoad>();
        QString prefix;
        // MaxConcurrent + 1 services leave exactly one queued, and the 100 ms delay keeps the
        // others in flight while the duplicates arrive.
        const QStringList ids = Publish(TInfoDocFetcher::MaxConcurrent + 1, 100, prefix, load);
        const QString running = ids.first();
        const QString queued = ids.last();
        TInfoDocFetcher fetcher(NotCancellable);
        std::vector<TCalls> calls;
        // Adds repeats of the queued id, the running id and the queued id again.
        RequestAll(fetcher, ids + QStringList{queued, running, queued}, calls);
        QCOMPARE(fetcher.InFlight(), TInfoDocFetcher::MaxConcurrent);
        // The repeats start no fetch and add no queue entry.
        QCOMPARE(fetcher.Queued(), 1);
        QTRY_COMPARE(Calls(calls), int(ids.size()) + 3);
        for (size_t i = 0; i < calls.size(); ++i) {
            // Maps a slot to its id: the last three slots are queued, running and queued, so
            // calls.size() - 2 is the running repeat.
            const QString id = i < size_t(ids.size()) ? ids[int(i)] : i == calls.size() - 2 ? running : queued;
            QCOMPARE(calls[i].count, 1);
            QVERIFY(calls[i].fetched);
            QCOMPARE(calls[i].body, DocFor(id));
        }
        // One info.json hit per distinct id, so the repeats cost no requests.
        QCOMPARE(HitsUnder(prefix, true), int(ids.size()));
    }

    void cancelEndsTheExchanges_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("CancelAll") << "CancelAll";
        QTest::newRow("destruction") << "destruction";
        QTest::newRow("foreground cancel") << "foreground";
    }
    void cancelEndsTheExchanges()
    {
        QFETCH(QString, how);
        auto hold = std::make_shared<THold>();
        const QString prefix = NextPrefix();
        // Each answer starts with 200, then writes one space every 10 ms until release is set or a
        // write fails.
        server.HandlePrefix(prefix + '/', [hold](const httplib::Request&, httplib::Response& res) {
            ++hold->opened;
            res.status = 200;
            res.set_chunked_content_provider("application/json", [hold](size_t, httplib::DataSink& sink) {
                while (!hold->release) {
                    if (!sink.write(" ", 1)) {
                        ++hold->gone;
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                sink.done();
                return true;
            });
        });
        QStringList ids;
        // Four ids more than MaxConcurrent, so four stay queued and never reach the server.
        for (int i = 0; i < TInfoDocFetcher::MaxConcurrent + 4; ++i)
            ids << server.Url(QStringLiteral("%1/c%2").arg(prefix).arg(i));

        // Built with ForegroundGeneration() so that CancelForeground() in the "foreground" row
        // reaches this fetcher.
        auto fetcher = std::make_unique<TInfoDocFetcher>(ForegroundGeneration());
        std::vector<TCalls> calls;
        RequestAll(*fetcher, ids, calls);
        // Waits until every started exchange is open on the server before ending them.
        QTRY_COMPARE(hold->opened.load(), TInfoDocFetcher::MaxConcurrent);

        if (how == "foreground") {
            CancelForeground();
            // Every fetch fails, those queued as well.
            QTRY_COMPARE(Calls(calls), int(ids.size()));
            for (const TCalls& c : calls)
                QVERIFY(!c.fetched && c.count == 1);
            QCOMPARE(fetcher->InFlight(), 0);
        } else if (how == "CancelAll") {
            fetcher->CancelAll();
            // CancelAll empties both the running and queued sets before it returns.
            QCOMPARE(fetcher->InFlight(), 0);
            QCOMPARE(fetcher->Queued(), 0);
        } else {
            fetcher.reset();
        }
        // The server sees its clients go.
        QTRY_COMPARE(hold->gone.load(), hold->opened.load());
        if (how != "foreground") {
            // CancelAll and destruction run no callback, and the queued requests never opened on
            // the server.
            QCOMPARE(Calls(calls), 0);
            QCOMPARE(hold->opened.load(), TInfoDocFetcher::MaxConcurrent);
        }
        // Ends any loop still running on server threads.
        hold->release = true;
    }

    // A callback that ends the fetcher's work, or the fetcher, stops the
    // callbacks still due for the same fetch.
    void endedFromACallback_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("CancelAll") << false;
        QTest::newRow("destruction") << true;
    }
    void endedFromACallback()
    {
        QFETCH(bool, destroy);
        // The injected fetch succeeds at once with the id's document, so no server is involved.
        auto fetcher = std::make_unique<TInfoDocFetcher>(TInfoDocFetch([](const QString& id, QByteArray& body) {
            body = DocFor(id);
            return true;
        }));
        int calls = 0;
        const auto end = [&](bool, QByteArray) {
            ++calls;
            if (destroy)
                fetcher.reset();
            else
                fetcher->CancelAll();
        };
        // The same id requested twice shares one fetch, so both callbacks are due from its single
        // completion.
        fetcher->Request(QStringLiteral("svc"), end);
        fetcher->Request(QStringLiteral("svc"), end);
        // Both callbacks would run from the one event.
        QTRY_VERIFY(calls > 0);
        // The first callback ended the fetcher's work, so the second never ran.
        QCOMPARE(calls, 1);
        if (destroy)
            return;
        std::vector<TCalls> after;
        // After CancelAll from inside a callback, the fetcher still takes and answers new
        // requests.
        RequestAll(*fetcher, {QStringLiteral("svc")}, after);
        QTRY_COMPARE(after[0].count, 1);
        QCOMPARE(after[0].body, DocFor(QStringLiteral("svc")));
        // The cancelled second callback stays silent even after later events.
        QCOMPARE(calls, 1);
    }

    // A fetch function of the caller's own runs on worker threads; its
    // results come back on the fetcher's thread.
    void injectedFetch()
    {
        std::atomic<int> running{0};
        std::atomic<int> maxRunning{0};
        std::atomic<bool> block{false};
        // Tracks how many fetches run at once and the highest such count, and can be held running
        // by block.
        const TInfoDocFetch fetch = [&](const QString& id, QByteArray& body) {
            const int now = ++running;
            // Raises maxRunning to now unless another thread already stored a higher value; a
            // failed compare_exchange_weak reloads seen and tries again.
            for (int seen = maxRunning; now > seen && !maxRunning.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            while (block)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
            body = DocFor(id);
            // Ids ending in 'x' fail; the body is still filled, and the checks below expect the
            // fetcher to drop it.
            return !id.endsWith('x');
        };
        QStringList ids;
        for (int i = 0; i < 40; ++i)
            ids << QStringLiteral("svc%1%2").arg(i).arg(i % 5 == 0 ? "x" : "");

        std::vector<TCalls> calls;
        {
            // The scope destroys the fetcher before the checks, after all 40 callbacks have come.
            TInfoDocFetcher fetcher(fetch);
            RequestAll(fetcher, ids, calls);
            QTRY_COMPARE(Calls(calls), 40);
        }
        for (int i = 0; i < 40; ++i) {
            const TCalls& c = calls[size_t(i)];
            QCOMPARE(c.count, 1);
            QCOMPARE(c.fetched, !ids[i].endsWith('x'));
            QCOMPARE(c.body, c.fetched ? DocFor(ids[i]) : QByteArray());
            // The callbacks ran on the test object's thread, not on the fetch workers.
            QCOMPARE(c.thread, thread());
        }
        QVERIFY2(maxRunning <= TInfoDocFetcher::MaxConcurrent, qPrintable(QString::number(maxRunning)));

        // Fetches under way when cancelled finish on their workers unheard.
        block = true;
        TInfoDocFetcher fetcher(fetch);
        // Reassigns calls to fresh slots for this fetcher's requests.
        RequestAll(fetcher, ids, calls);
        // MaxConcurrent workers are now stuck in the block loop.
        QTRY_COMPARE(running.load(), TInfoDocFetcher::MaxConcurrent);
        fetcher.CancelAll();
        QCOMPARE(fetcher.InFlight(), 0);
        block = false;
        // The workers finish their blocked fetches, and the check below shows that none of their
        // results reaches a callback.
        QTRY_COMPARE(running.load(), 0);
        // A request made afterwards is answered, and alone.
        std::vector<TCalls> after;
        RequestAll(fetcher, {ids[1]}, after);
        QTRY_COMPARE(after[0].count, 1);
        QCOMPARE(Calls(calls), 0);
    }

    // The waits of the command-line tool and the fuzz targets: a document
    // held by the caller is asked for once, however often it is requested;
    // one no longer held is fetched again.
    void waitsForHeldDocuments()
    {
        std::atomic<int> fetches{0};
        // Counts real fetches; the id "missing" fails.
        TInfoDocFetcher fetcher(TInfoDocFetch([&](const QString& id, QByteArray& body) {
            ++fetches;
            body = DocFor(id);
            return id != QLatin1String("missing");
        }));
        TInfoDocWaits waits(fetcher);
        std::shared_ptr<const TInfoDoc> first = waits.Request(QStringLiteral("svc"));
        std::shared_ptr<const TInfoDoc> second = waits.Request(QStringLiteral("svc"));
        const std::shared_ptr<const TInfoDoc> missing = waits.Request(QStringLiteral("missing"));
        // A second request for a held document returns the same object.
        QCOMPARE(first.get(), second.get());
        waits.Wait(*missing);
        waits.Wait(*second);
        QVERIFY(first->done && first->fetched);
        QCOMPARE(first->body, DocFor(QStringLiteral("svc")));
        QVERIFY(missing->done && !missing->fetched);
        QVERIFY(missing->body.isEmpty());
        // Two fetches in all: one for "svc" despite two requests, and one for "missing".
        QCOMPARE(fetches.load(), 2);

        first.reset();
        second.reset();
        // With both holders released, a request for "svc" fetches it again, raising the count to
        // 3.
        const std::shared_ptr<const TInfoDoc> again = waits.Request(QStringLiteral("svc"));
        waits.Wait(*again);
        QVERIFY(again->fetched);
        QCOMPARE(fetches.load(), 3);
    }

    // A fetcher on a worker thread of its own, as the fill runs it.
    void onAWorkerThread()
    {
        auto load = std::make_shared<TLoad>();
        QString prefix;
        const QStringList ids = Publish(40, 5, prefix, load);
        QThread worker;
        worker.start();
        // Created with new and moved to the worker before any request, so the fetcher and its
        // callbacks belong to that thread.
        auto* fetcher = new TInfoDocFetcher(NotCancellable);
        fetcher->moveToThread(&worker);
        std::vector<TCalls> calls;
        std::atomic<int> count{0};
        calls.assign(size_t(ids.size()), {});
        // With fetcher as its context, the lambda runs on the worker thread, so the requests are
        // made from the fetcher's own thread.
        QMetaObject::invokeMethod(fetcher, [&] {
            for (int i = 0; i < ids.size(); ++i)
                fetcher->Request(ids[i], [&, i](bool fetched, QByteArray body) {
                    // Slots are written on the worker thread; the atomic count is what the test
                    // thread polls.
                    calls[size_t(i)] = {1, fetched, body, QThread::currentThread()};
                    ++count;
                });
        });
        QTRY_COMPARE(count.load(), int(ids.size()));
        // Deletes the fetcher on its own thread and blocks until that is done, so the worker quits
        // only after it is gone.
        QMetaObject::invokeMethod(fetcher, [fetcher] { delete fetcher; }, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
        for (int i = 0; i < ids.size(); ++i) {
            QVERIFY(calls[size_t(i)].fetched);
            QCOMPARE(calls[size_t(i)].body, DocFor(ids[i]));
            QCOMPARE(calls[size_t(i)].thread, &worker);
        }
    }
};

FOLIANNE_TEST(TestInfoDocFetcher)
#include "tst_infodocfetcher.moc"
