// folianne-validate --recursive: a collection tree served from loopback is
// validated document by document, each once, within its limit of transfers,
// and Ctrl+C ends it with the summary so far.
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <httplib.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

// Builds a Presentation 3 collection whose items list the manifests first, then the collections.
// Ids are put into the JSON as they are, without escaping.
QByteArray Collection3(const QString& id, const QStringList& manifests, const QStringList& collections)
{
    QStringList items;
    for (const QString& m : manifests)
        items << QStringLiteral("{\"id\":\"%1\",\"type\":\"Manifest\"}").arg(m);
    for (const QString& c : collections)
        items << QStringLiteral("{\"id\":\"%1\",\"type\":\"Collection\"}").arg(c);
    return QStringLiteral("{\"@context\":\"http://iiif.io/api/presentation/3/context.json\",\"id\":\"%1\","
                          "\"type\":\"Collection\",\"label\":{\"en\":[\"C\"]},\"items\":[%2]}")
        .arg(id, items.join(u','))
        .toUtf8();
}

const QByteArray kManifest = J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Manifest',"
                               "'label':'M','sequences':[{'canvases':[{'label':'p','width':1,'height':2}]}]}");
// The sequences list is empty; the tree test expects "property sequences is missing" for it.
const QByteArray kNotValid = J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Manifest',"
                               "'label':'M','sequences':[]}");

struct TRun {
    int status = -1;
    QStringList out;
};

// Always adds --recursive and trims one trailing newline, like the plain tool's Run; stderr is not
// kept.
TRun Run(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(FOLIANNE_VALIDATE_BIN), QStringList{"--recursive"} + args);
    p.waitForFinished(60000);
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (out.endsWith(u'\n'))
        out.chop(1);
    return {p.exitCode(), out.split(u'\n')};
}

} // namespace

class TestValidateRecursive : public QObject {
    Q_OBJECT
    // top names a manifest, a collection, a member that answers 404 and
    // itself; sub names the manifest again, a manifest that is not valid,
    // itself and top.
    static void ServeTree(TTestServer& server)
    {
        // top lists itself and sub, sub lists top and itself, and a.json appears in both. Only 5
        // distinct URLs exist, and each must be fetched once.
        const QString top = server.Url("/top.json");
        const QString sub = server.Url("/sub.json");
        server.Reply("/top.json", 200, Collection3(top, {server.Url("/a.json"), server.Url("/gone.json")}, {sub, top}));
        server.Reply("/sub.json", 200, Collection3(sub, {server.Url("/a.json"), server.Url("/b.json")}, {sub, top}));
        server.Reply("/a.json", 200, kManifest);
        server.Reply("/b.json", 200, kNotValid);
        server.Reply("/gone.json", 404, "gone", "text/plain");
    }

private slots:
    void tree()
    {
        TTestServer server;
        ServeTree(server);
        const TRun r = Run({server.Url("/top.json")});
        // Exit 2, because gone.json cannot be read, which outranks b.json's not-valid status.
        QCOMPARE(r.status, 2);
        // Everything but the summary, sorted, since documents finish in an order set by the
        // transfers.
        QStringList lines = r.out.mid(0, r.out.size() - 1);
        lines.sort();
        const QString base = server.BaseUrl();
        QCOMPARE(lines, (QStringList{
                            "Result for " + base + "/a.json: valid, 1 canvases",
                            "Result for " + base + "/b.json: not valid: Cannot read manifest: property sequences is missing.",
                            "Result for " + base + "/gone.json: cannot be read: the server answered 404",
                            "Result for " + base + "/sub.json: collection, 2 manifests, 2 collections",
                            "Result for " + base + "/top.json: collection, 2 manifests, 2 collections",
                        }));
        // 5 documents: top, sub, a, b and gone. The repeated links add none.
        QCOMPARE(r.out.last(), QString("Checked 5 documents: 2 collections, 1 valid, 1 not valid, 1 cannot be read"));
        for (const QString path : {"/top.json", "/sub.json", "/a.json", "/b.json", "/gone.json"})
            QCOMPARE(server.Hits(path), 1);
    }

    void treeAsJson()
    {
        TTestServer server;
        ServeTree(server);
        const TRun r = Run({"--json", server.Url("/top.json")});
        QCOMPARE(r.status, 2);
        // Five result objects and one summary line.
        QCOMPARE(r.out.size(), 6);
        QMap<QString, QJsonObject> byUrl;
        for (const QString& line : r.out.mid(0, 5)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            byUrl.insert(o.value("url").toString().mid(server.BaseUrl().size()), o);
        }
        QCOMPARE(byUrl.keys(), (QStringList{"/a.json", "/b.json", "/gone.json", "/sub.json", "/top.json"}));
        QCOMPARE(byUrl["/a.json"].value("result").toString(), QString("valid"));
        QCOMPARE(byUrl["/a.json"].value("canvases").toInt(), 1);
        QCOMPARE(byUrl["/b.json"].value("result").toString(), QString("not valid"));
        QCOMPARE(byUrl["/gone.json"].value("result").toString(), QString("cannot be read"));
        QCOMPARE(byUrl["/gone.json"].value("reason").toString(), QString("the server answered 404"));
        QCOMPARE(byUrl["/top.json"].value("result").toString(), QString("collection"));
        QCOMPARE(byUrl["/top.json"].value("manifests").toInt(), 2);
        QCOMPARE(byUrl["/top.json"].value("collections").toInt(), 2);
        const QJsonObject summary = QJsonDocument::fromJson(r.out.last().toUtf8()).object().value("summary").toObject();
        QCOMPARE(summary.value("documents").toInt(), 5);
        // The default true makes a missing "interrupted" key fail.
        QCOMPARE(summary.value("interrupted").toBool(true), false);
    }

    // Never more transfers at a time than asked for, and as many as that.
    void jobs_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::newRow("3") << 3;
        QTest::newRow("1") << 1;
    }
    void jobs()
    {
        QFETCH(int, jobs);
        // 16 worker threads, so the server never limits how many transfers run at once.
        TTestServer server{16};
        std::atomic<int> inFlight{0};
        std::atomic<int> most{0};
        QStringList manifests;
        for (int i = 0; i < 8; ++i) {
            const QString path = QStringLiteral("/many/%1.json").arg(i);
            manifests << server.Url(path);
            server.Handle(path, [&](const httplib::Request&, httplib::Response& res) {
                // inFlight counts handlers running now. The compare-exchange raises most to now
                // only if now is larger, and it retries when another thread changed most in
                // between.
                const int now = ++inFlight;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Held a while so that the transfers allowed meet here.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                --inFlight;
                res.set_content(kManifest.toStdString(), "application/json");
            });
        }
        server.Reply("/many.json", 200, Collection3(server.Url("/many.json"), manifests, {}));
        const TRun r = Run({"--jobs", QString::number(jobs), server.Url("/many.json")});
        QCOMPARE(r.status, 0);
        // 9 documents: the collection and its 8 manifests.
        QCOMPARE(r.out.last(), QString("Checked 9 documents: 1 collection, 8 valid, 0 not valid, 0 cannot be read"));
        // Equality proves both that no more than jobs transfers ran at once and that that many
        // did.
        QCOMPARE(most.load(), jobs);
    }

    // Ctrl+C while transfers are held: the summary of what was checked.
    void interrupt()
    {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        std::atomic<int> held{0};
        TTestServer server;
        // Holds the request until release is set, or for at most 30 s.
        server.Handle("/held.json", [&](const httplib::Request&, httplib::Response& res) {
            ++held;
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
            res.set_content(kManifest.toStdString(), "application/json");
        });
        server.Reply("/a.json", 200, kManifest);
        server.Reply("/top.json", 200,
                     Collection3(server.Url("/top.json"), {server.Url("/a.json"), server.Url("/held.json")}, {}));
        QProcess p;
        p.start(QStringLiteral(FOLIANNE_VALIDATE_BIN), {"--recursive", server.Url("/top.json")});
        // SIGINT is sent only once held.json is being served and a.json has been fetched.
        QTRY_COMPARE_WITH_TIMEOUT(held.load(), 1, 20000);
        QTRY_COMPARE(server.Hits("/a.json"), 1);
        ::kill(pid_t(p.processId()), SIGINT);
        const bool ended = p.waitForFinished(10000);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Released after the process has ended, so the held handler can finish and the server
            // can stop.
            release = true;
        }
        released.notify_all();
        QVERIFY(ended);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // 130 is the exit code for an interrupted run.
        QCOMPARE(p.exitCode(), 130);
        const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n');
        QVERIFY(out.contains("Result for " + server.Url("/top.json") + ": collection, 2 manifests"));
        // Every line but the summary is a result, and all of them but the collection are valid.
        // With top and a checked, out has 3 lines: "Checked 2 documents: 1 collection, 1 valid",
        // and held.json is the one not checked.
        QCOMPARE(out.last(), QString("Checked %1 documents: 1 collection, %2 valid, 0 not valid, 0 cannot be read "
                                     "(interrupted, 1 not checked)")
                                 .arg(out.size() - 1)
                                 .arg(out.size() - 2));
    }
};

FOLIANNE_TEST(TestValidateRecursive)
#include "tst_validate_recursive.moc"
