// The save of the personal collection against a loopback service that keeps
// one user's collection under its update check number: saved, refused for
// that number and merged, refused too often, the network or the service
// away, cancelled, and a second save asked for while one runs. Whatever the
// outcome, no change of the user's is lost.
#include "service/CollectionSync.h"
#include "iiif/DocumentInfo.h"
#include "iiif/JsonUtils.h"
#include "service/DlbRestClient.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <httplib.h>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using TSync = TCollectionSync;

// The service: collectionGet answers what it holds; collectionSet stores the
// document when its number is the held one plus one, and otherwise refuses
// it with code 4. Before each of the first `conflicts` saves another reader
// of the same user saves an entry of its own first.
struct TService {
    std::mutex lock;
    int number = 1;
    json::array manifests;
    json::object others; // the stored document's other members, kept as received
    std::atomic<int> setDelayMs{0}; // each set is answered this much later
    int conflicts = 0;
    int errorCode = 0; // a set answers this code instead (0: as above)
    std::atomic<int> sets{0};
    std::atomic<int> setsArrived{0};
    std::atomic<bool> holdSets{false};
    std::atomic<bool> holdProbe{false};
    std::atomic<bool> probeArrived{false};

    std::string Result()
    {
        json::object document = others;
        document["manifests"] = manifests;
        json::object result;
        result["updateCheckNum"] = number;
        result["manifest"] = jsonutil::WriteCompact(document);
        return json::serialize(result);
    }
    QStringList Ids()
    {
        std::lock_guard<std::mutex> guard(lock);
        QStringList ids;
        for (const json::value& e : manifests)
            ids << jsonutil::ReadText(e.as_object(), "@id");
        return ids;
    }
};

void Hold(const std::atomic<bool>& hold)
{
    for (int i = 0; i < 1000 && hold; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

CurrentDocumentInfo Info(const QString& id)
{
    CurrentDocumentInfo info;
    info._id = id;
    info._label = QStringLiteral("Label of ") + id;
    return info;
}

// A signed-in user's collection with one entry stored, and the save's controller.
struct TFixture {
    TTestServer& server;
    std::shared_ptr<TService> service = std::make_shared<TService>();
    TDlbRestClient client;
    TSync sync;
    QTemporaryDir dir;
    QString journalFile = dir.filePath(QStringLiteral("journal.json"));
    QString probe;

    // server: one for the whole test class (stopping one takes a while); its routes are set here.
    explicit TFixture(TTestServer& testServer)
        : server(testServer)
    {
        service->manifests.push_back(json::object{{"@id", "http://example.org/stored.json"}, {"label", "Stored"}});
        auto model = service;
        server.Handle("/probe", [model](const httplib::Request&, httplib::Response& res) {
            model->probeArrived = true;
            Hold(model->holdProbe);
            res.set_content("ok", "text/plain");
        });
        server.Handle("/api", [model](const httplib::Request& req, httplib::Response& res) {
            const std::string request = req.get_param_value("request");
            int code = 0;
            if (request == "collectionSet") {
                ++model->setsArrived;
                Hold(model->holdSets);
                std::this_thread::sleep_for(std::chrono::milliseconds(model->setDelayMs.load()));
                std::lock_guard<std::mutex> guard(model->lock);
                ++model->sets;
                if (model->conflicts > 0) {
                    --model->conflicts;
                    ++model->number;
                    model->manifests.push_back(json::object{
                        {"@id", "http://example.org/elsewhere-" + std::to_string(model->number) + ".json"}});
                }
                if (model->errorCode != 0) {
                    code = model->errorCode;
                } else if (std::stoi(req.get_param_value("updateCheckNum")) != model->number + 1) {
                    code = TSync::UpdateConflictCode;
                } else {
                    ++model->number;
                    json::object stored = jsonutil::ParseObject(std::string_view(req.get_param_value("manifest")));
                    model->manifests = jsonutil::ReadArray(stored, "manifests");
                    stored.erase("manifests");
                    model->others = std::move(stored);
                }
            }
            std::lock_guard<std::mutex> guard(model->lock);
            res.set_content("{\"error\":{\"code\":" + std::to_string(code) + ",\"msg\":\"Said no.\"},\"result\":"
                                + model->Result() + "}",
                            "application/json");
        });
        probe = server.Url("/probe");
        client.SetBaseURL(server.Url("/api"));
        sync.SetServiceClient(&client);
        sync.SetCredentialsSource([] { return TSync::TCredentials{"ann", "pw"}; });
        sync.SetProbeAddress([this] { return probe; });
        // Signed in: the stored collection has been fetched.
        sync.Collection().StartSession(journalFile, server.Url("/api"), QStringLiteral("ann"));
        TCurrentCollection current;
        current.updateCheckNum = service->number;
        current.manifest = QStringLiteral("{\"manifests\":[{\"@id\":\"http://example.org/stored.json\",\"label\":\"Stored\"}]}");
        sync.Collection().Load(current);
    }
    // The change the user made: an entry added (and kept in the journal).
    void Add(const QString& id) { QVERIFY(sync.Collection().Add(Info(id), id)); }
    // Saves and waits until the save has ended.
    TSync::TResult SaveAndWait()
    {
        QSignalSpy ended(&sync, &TSync::saveEnded);
        sync.Save();
        if (ended.isEmpty() && !ended.wait(15000))
            qWarning("the save did not end");
        return sync.LastResult();
    }
    // What the user's journal file holds now (as a restart would read it).
    int JournalOnDisk() const
    {
        TCollectionJournal journal;
        journal.SetOwner(server.Url("/api"), QStringLiteral("ann"));
        journal.Load(journalFile);
        return int(journal.Operations().size());
    }
};

// A service for a large collection: it reads the form itself (the test
// server's form reading takes small bodies only), and keeps the collection
// document as text, as the service does.
struct TBulkService {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex lock;
    int number = 1;
    std::string document;

    TBulkService()
    {
        server.Post("/api", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
            std::string body;
            reader([&body](const char* data, size_t size) {
                body.append(data, size);
                return true;
            });
            httplib::Params form;
            httplib::detail::parse_query_text(body, form);
            const auto field = [&form](const char* name) {
                const auto found = form.find(name);
                return found == form.end() ? std::string() : found->second;
            };
            std::lock_guard<std::mutex> guard(lock);
            int code = 0;
            if (field("request") == "collectionSet") {
                if (std::stoi(field("updateCheckNum")) == number + 1) {
                    ++number;
                    document = field("manifest");
                } else {
                    code = TSync::UpdateConflictCode;
                }
            }
            // A save's answer leaves the document out: reading ten megabytes
            // of answer is the client's work, not the one measured here.
            json::object result{{"updateCheckNum", number}};
            if (field("request") != "collectionSet")
                result["manifest"] = document;
            const json::object reply{{"error", json::object{{"code", code}, {"msg", ""}}}, {"result", std::move(result)}};
            res.set_content(json::serialize(reply), "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~TBulkService()
    {
        server.stop();
        thread.join();
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(port); }
    size_t Stored()
    {
        std::lock_guard<std::mutex> guard(lock);
        return jsonutil::ReadArray(jsonutil::ParseObject(std::string_view(document)), "manifests").size();
    }
};

// Waits until what was posted to the event loop before this call has been
// delivered: a marker posted now has run (a condition, not a time).
bool EverythingPostedDelivered()
{
    bool delivered = false;
    QTimer::singleShot(0, qApp, [&delivered] { delivered = true; });
    return QTest::qWaitFor([&delivered] { return delivered; }, 5000);
}

const QString kMine = QStringLiteral("http://example.org/mine.json");
const QString kSecond = QStringLiteral("http://example.org/second.json");

} // namespace

class TestCollectionSync : public QObject {
    Q_OBJECT
    TTestServer server;

private slots:
    void outcomes_data()
    {
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("away"); // "", "network" or "service"
        QTest::addColumn<TSync::TOutcome>("outcome");
        QTest::addColumn<TSync::TReason>("reason");
        QTest::addColumn<int>("merges");
        QTest::addColumn<int>("sets");
        const int limit = TSync::MaxMerges;
        using O = TSync::TOutcome;
        using R = TSync::TReason;
        QTest::newRow("saved") << 0 << 0 << "" << O::Saved << R::None << 0 << 1;
        QTest::newRow("refused for its number, merged, saved") << 2 << 0 << "" << O::Saved << R::None << 2 << 3;
        QTest::newRow("refused up to the limit, saved") << limit << 0 << "" << O::Saved << R::None << limit << limit + 1;
        QTest::newRow("refused more than the limit") << limit + 1 << 0 << "" << O::Kept << R::TooManyConflicts << limit
                                                     << limit + 1;
        QTest::newRow("refused with another code") << 0 << 9 << "" << O::Refused << R::None << 0 << 1;
        QTest::newRow("network unreachable") << 0 << 0 << "network" << O::Kept << R::Unreachable << 0 << 0;
        QTest::newRow("service unreachable") << 0 << 0 << "service" << O::Kept << R::ExchangeFailed << 0 << 0;
    }
    void outcomes()
    {
        QFETCH(int, conflicts);
        QFETCH(int, errorCode);
        QFETCH(QString, away);
        QFETCH(TSync::TOutcome, outcome);
        QFETCH(TSync::TReason, reason);
        QFETCH(int, merges);
        QFETCH(int, sets);
        TFixture f(server);
        f.service->conflicts = conflicts;
        f.service->errorCode = errorCode;
        const QString dead = QStringLiteral("http://127.0.0.1:%1/").arg(testmain::FreeLoopbackPort());
        if (away == "network")
            f.probe = dead + "probe";
        else if (away == "service")
            f.client.SetBaseURL(dead + "api");
        f.Add(kMine);
        QSignalSpy started(&f.sync, &TSync::saveStarted);
        const TSync::TResult result = f.SaveAndWait();
        QCOMPARE(started.size(), 1);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.reason, reason);
        QCOMPARE(f.sync.Merges(), merges);
        QCOMPARE(f.service->sets.load(), sets);
        QCOMPARE(f.sync.State(), TSync::TState::Idle);
        QVERIFY(!f.client.IsBusy());
        if (outcome == TSync::TOutcome::Saved) {
            QVERIFY(result.message.isEmpty());
            QVERIFY(f.service->Ids().contains(kMine));
            // Each save of another reader survives the merges.
            QCOMPARE(f.service->Ids().size(), 2 + conflicts);
            QCOMPARE(f.sync.Collection().CheckNum(), f.service->number);
            QCOMPARE(f.sync.Collection().Entries().size(), 2 + conflicts);
            QVERIFY(!f.sync.Collection().Changed());
            QVERIFY(f.sync.Collection().Journal().IsEmpty());
            QCOMPARE(f.JournalOnDisk(), 0);
            return;
        }
        QCOMPARE(result.message.isEmpty(), reason == TSync::TReason::Unreachable);
        if (outcome == TSync::TOutcome::Refused)
            QCOMPARE(result.message, QString("An Error occured: unable to save collection.  Err # 9 - Said no."));
        // Nothing lost: the change waits in the journal, also on disk ...
        QVERIFY(!f.service->Ids().contains(kMine));
        QVERIFY(f.sync.Collection().Changed());
        QCOMPARE(f.sync.Collection().Journal().Operations().size(), 1);
        QCOMPARE(f.JournalOnDisk(), 1);
        // ... and the next save, with the network and the service back, stores it.
        f.probe = f.server.Url("/probe");
        f.client.SetBaseURL(f.server.Url("/api"));
        f.service->errorCode = 0;
        QCOMPARE(f.SaveAndWait().outcome, TSync::TOutcome::Saved);
        QVERIFY(f.service->Ids().contains(kMine));
        QVERIFY(f.sync.Collection().Journal().IsEmpty());
    }

    void cancelKeepsTheChange_data()
    {
        QTest::addColumn<bool>("whileSending"); // else while the network is probed
        QTest::newRow("while probing") << false;
        QTest::newRow("while sending") << true;
    }
    void cancelKeepsTheChange()
    {
        QFETCH(bool, whileSending);
        TFixture f(server);
        f.Add(kMine);
        (whileSending ? f.service->holdSets : f.service->holdProbe) = true;
        QSignalSpy ended(&f.sync, &TSync::saveEnded);
        QList<TSync::TOutcome> done;
        f.sync.Save([&done](const TSync::TResult& r) { done << r.outcome; });
        QCOMPARE(f.sync.State(), TSync::TState::Probing);
        if (whileSending)
            QTRY_VERIFY_WITH_TIMEOUT(f.service->setsArrived == 1, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(f.service->probeArrived, 10000);
        QCOMPARE(f.sync.State(), whileSending ? TSync::TState::Sending : TSync::TState::Probing);
        f.sync.Cancel();
        QCOMPARE(ended.size(), 1);
        QCOMPARE(f.sync.LastResult().outcome, TSync::TOutcome::Cancelled);
        QVERIFY(f.sync.LastResult().message.isEmpty());
        QCOMPARE(done, QList<TSync::TOutcome>{TSync::TOutcome::Cancelled});
        QVERIFY(!f.sync.Saving());
        QVERIFY(f.sync.Collection().Changed());
        QCOMPARE(f.JournalOnDisk(), 1);
        // What the held exchanges bring afterwards changes nothing.
        f.service->holdSets = false;
        f.service->holdProbe = false;
        QTRY_VERIFY_WITH_TIMEOUT(!f.client.IsBusy(), 15000);
        if (whileSending)
            QTRY_COMPARE_WITH_TIMEOUT(f.service->sets.load(), 1, 15000);
        QVERIFY(EverythingPostedDelivered());
        QCOMPARE(ended.size(), 1);
        QCOMPARE(f.sync.Collection().Journal().Operations().size(), 1);
        // The next save stores the change, once (the service may have taken
        // the cancelled one: this one is merged with it).
        QCOMPARE(f.SaveAndWait().outcome, TSync::TOutcome::Saved);
        QCOMPARE(f.service->Ids(), (QStringList{"http://example.org/stored.json", kMine}));
        QVERIFY(f.sync.Collection().Journal().IsEmpty());
    }

    void secondSaveJoinsTheOneUnderWay()
    {
        // A change made while the first document is on its way, and its save,
        // go in the same save once the first send has gone through.
        TFixture f(server);
        f.Add(kMine);
        f.service->holdSets = true;
        QSignalSpy started(&f.sync, &TSync::saveStarted);
        QSignalSpy ended(&f.sync, &TSync::saveEnded);
        QList<TSync::TOutcome> first, second;
        f.sync.Save([&first](const TSync::TResult& r) { first << r.outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(f.service->setsArrived == 1, 10000);
        f.Add(kSecond);
        f.sync.Save([&second](const TSync::TResult& r) { second << r.outcome; });
        QCOMPARE(started.size(), 1);
        QCOMPARE(f.sync.State(), TSync::TState::Sending);
        f.service->holdSets = false;
        QVERIFY(ended.wait(15000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(f.sync.LastResult().outcome, TSync::TOutcome::Saved);
        QCOMPARE(first, QList<TSync::TOutcome>{TSync::TOutcome::Saved});
        QCOMPARE(second, QList<TSync::TOutcome>{TSync::TOutcome::Saved});
        QCOMPARE(f.service->sets.load(), 2);
        QCOMPARE(f.service->Ids(), (QStringList{"http://example.org/stored.json", kMine, kSecond}));
        QVERIFY(!f.sync.Collection().Changed());
        QVERIFY(f.sync.Collection().Journal().IsEmpty());
        QCOMPARE(f.JournalOnDisk(), 0);
        QCOMPARE(f.sync.Collection().CheckNum(), f.service->number);
    }

    void unknownOutcomeStoredIsNotReplayed_data()
    {
        QTest::addColumn<bool>("cancelled"); // else the exchange timed out
        QTest::newRow("cancelled while on its way") << true;
        QTest::newRow("timed out while on its way") << false;
    }
    void unknownOutcomeStoredIsNotReplayed()
    {
        // The document reaches the service, which stores it, but its answer
        // never reaches the reader. Another reader then removes the entry:
        // this reader's next save must not bring it back.
        QFETCH(bool, cancelled);
        TFixture f(server);
        f.Add(kMine);
        f.service->holdSets = true;
        TDlbRestClient::SetBlockingDeadlineMs(cancelled ? 0 : 300);
        const auto restore = qScopeGuard([] { TDlbRestClient::SetBlockingDeadlineMs(0); });
        QSignalSpy ended(&f.sync, &TSync::saveEnded);
        f.sync.Save();
        QTRY_VERIFY_WITH_TIMEOUT(f.service->setsArrived == 1, 10000);
        if (cancelled)
            f.sync.Cancel();
        QVERIFY(!ended.isEmpty() || ended.wait(10000));
        QCOMPARE(f.sync.LastResult().outcome, cancelled ? TSync::TOutcome::Cancelled : TSync::TOutcome::Kept);
        TDlbRestClient::SetBlockingDeadlineMs(0);
        QCOMPARE(f.JournalOnDisk(), 1);
        f.service->holdSets = false;
        QTRY_COMPARE_WITH_TIMEOUT(f.service->sets.load(), 1, 15000);
        QCOMPARE(f.service->Ids(), (QStringList{"http://example.org/stored.json", kMine}));
        {
            std::lock_guard<std::mutex> guard(f.service->lock);
            f.service->manifests.erase(f.service->manifests.end() - 1);
            ++f.service->number;
        }
        f.Add(kSecond);
        QCOMPARE(f.SaveAndWait().outcome, TSync::TOutcome::Saved);
        QCOMPARE(f.sync.Merges(), 1);
        QCOMPARE(f.service->Ids(), (QStringList{"http://example.org/stored.json", kSecond}));
        QVERIFY(f.sync.Collection().Journal().IsEmpty());
        QCOMPARE(f.JournalOnDisk(), 0);
    }

    void deadlineBoundsTheWholeSave()
    {
        // Every send is refused for its number, each answer a little slow:
        // the merges together would take far longer than a save may.
        TFixture f(server);
        f.service->errorCode = TSync::UpdateConflictCode;
        f.service->setDelayMs = 400;
        TSync::SetDeadlineMs(700);
        const auto restore = qScopeGuard([] { TSync::SetDeadlineMs(0); });
        f.Add(kMine);
        QElapsedTimer clock;
        clock.start();
        const TSync::TResult result = f.SaveAndWait();
        const qint64 took = clock.elapsed();
        QCOMPARE(result.outcome, TSync::TOutcome::Kept);
        QCOMPARE(result.reason, TSync::TReason::Timeout);
        QVERIFY(!result.message.isEmpty());
        QVERIFY2(took < 1500, qPrintable(QString::number(took)));
        QVERIFY(!f.sync.Saving());
        // The send under way when the time was up may have been stored: the change knows its id.
        QCOMPARE(f.sync.Collection().Journal().Operations().size(), 1);
        QCOMPARE(f.sync.Collection().Journal().Operations()[0].unknownSaves.size(), 1);
        QCOMPARE(f.JournalOnDisk(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!f.client.IsBusy(), 15000);
    }

    void largeCollectionKeepsTheThreadFree()
    {
        // 100,000 entries fetched, read, changed and saved: the thread of
        // the window keeps running its events meanwhile (the client's own
        // reading and writing of the exchanges aside).
        TFixture f(server);
        constexpr int count = 100000;
        TBulkService bulk;
        json::array manifests;
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            manifests.push_back(json::object{{"@id", "http://example.org/m/" + n + ".json"},
                                             {"label", "Document " + n},
                                             {"license", ""},
                                             {"description", ""}});
        }
        bulk.document = jsonutil::WriteCompact(json::object{{"manifests", std::move(manifests)}});
        f.client.SetBaseURL(bulk.Url());
        // How long reading it takes on this thread, as a measure of this build's speed.
        const QString text = QString::fromStdString(bulk.document);
        qint64 readMs = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 2; ++i) {
            QElapsedTimer reading;
            reading.start();
            QCOMPARE(TPersonalCollection::Parse(text).entries.size(), count);
            readMs = qMin(readMs, reading.elapsed());
        }
        QElapsedTimer clock;
        qint64 last = 0, gap = 0;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, this, [&] {
            gap = qMax(gap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        ticker.start();
        QSignalSpy replaced(&f.sync, &TSync::listReplaced);
        // Measured from the moment the client has read the fetch's answer.
        f.client.collectionGetAsync("ann", "pw", [&](const QString& failure) {
            last = clock.elapsed();
            gap = 0;
            if (failure.isEmpty())
                f.sync.Fetched();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!replaced.isEmpty(), 60000);
        // Read elsewhere: the thread was never held for most of that time.
        QVERIFY2(gap < qMax<qint64>(readMs / 2, 50),
                 qPrintable(QStringLiteral("held %1 ms; reading takes %2 ms").arg(gap).arg(readMs)));
        QCOMPARE(f.sync.Collection().Entries().size(), count);
        f.Add(kMine);
        const TSync::TResult saved = f.SaveAndWait();
        ticker.stop();
        QVERIFY2(saved.outcome == TSync::TOutcome::Saved, qPrintable(saved.message));
        QCOMPARE(bulk.Stored(), size_t(count + 1));
        QVERIFY2(gap < 500, qPrintable(QStringLiteral("the thread was held %1 ms").arg(gap)));
    }
};

FOLIANNE_TEST(TestCollectionSync)
#include "tst_collectionsync.moc"
