// HTTP retrieval helpers against the local test server.
#include "iiif/BlockingHttp.h"
#include "support/HostileServer.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <httplib.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrent>
#include <atomic>

class TestHttp : public QObject {
    Q_OBJECT
    TTestServer server;
    // A copy of the process-wide settings: init saves it and cleanup restores it, so a test that
    // changes ResponseTimeoutMs leaves the next test unaffected.
    THttpSettings saved;

private slots:
    void init() { saved = HttpSettings(); }
    void cleanup() { HttpSettings() = saved; }

    // In each row, downloaded is DownloadToStream's result and reachable is the probe's result.
    // body is what the stream must hold. transportFailure means an error text is expected and the
    // body is not checked.
    void downloadOutcomes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("transportFailure");

        // The routes are registered on the member server, which lives for the whole class. They
        // are in place before any row runs.
        server.Reply("/ok.json", 200, R"({"a":1})");
        server.Reply("/missing.html", 404, "<html>gone</html>", "text/html");
        server.Reply("/error.json", 500, R"({"e":1})");
        server.Reply("/page.html", 200, "<html>hi</html>", "text/html");
        server.RedirectChain("/five", 5, "final");
        server.RedirectChain("/six", 6, "final");
        server.CloseMidAnswer("/cut", "partial", 1000);
        server.Handle("/nowhere-to-go", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302; // a redirect without a Location
            res.set_content("moved", "text/plain");
        });

        QTest::newRow("200 json") << "/ok.json" << true << true << QByteArray(R"({"a":1})") << false;
        // An error status still delivers its body to the stream with an empty error. The download
        // reports false, but this is not a transport failure.
        QTest::newRow("404 html") << "/missing.html" << false << true << QByteArray("<html>gone</html>") << false;
        QTest::newRow("500 json") << "/error.json" << false << true << QByteArray(R"({"e":1})") << false;
        QTest::newRow("200 html") << "/page.html" << true << true << QByteArray("<html>hi</html>") << false;
        // Five redirects are followed to "final", while six end as a transport failure. Together
        // the two rows pin the follow limit between five and six.
        QTest::newRow("5 redirects") << "/five" << true << true << QByteArray("final") << false;
        // A probe reads only the status: a server that sent one answered,
        // whatever happens to the body or however long its redirects go on.
        QTest::newRow("6 redirects") << "/six" << false << true << QByteArray() << true;
        QTest::newRow("closed mid-answer") << "/cut" << false << true << QByteArray() << true;
        QTest::newRow("redirect without Location") << "/nowhere-to-go" << false << true << QByteArray() << true;
        // A redirect to a file: URL is not followed: the download fails with an error text, yet
        // the probe counts the server as reachable because it answered.
        server.Redirect("/to-file", "file:///etc/hostname");
        QTest::newRow("redirect to a file") << "/to-file" << false << true << QByteArray() << true;
    }
    void downloadOutcomes()
    {
        QFETCH(QString, path);
        QFETCH(bool, downloaded);
        QFETCH(bool, reachable);
        QFETCH(QByteArray, body);
        QFETCH(bool, transportFailure);

        TScriptedPrompt prompt;
        QByteArray data;
        QBuffer stream(&data);
        stream.open(QIODevice::ReadWrite);
        QString error;
        QCOMPARE(DownloadToStream(server.Url(path), stream, false, error), downloaded);
        QCOMPARE(error.isEmpty(), !transportFailure);
        if (!transportFailure) {
            // After a successful download the stream must be back at position 0, so readAll here
            // sees the whole body.
            QCOMPARE(stream.pos(), 0);
            QCOMPARE(stream.readAll(), body);
        }
        QString probeError;
        QCOMPARE(IsUrlReachable(server.Url(path), false, probeError), reachable);
        QCOMPARE(probeError.isEmpty(), reachable);
        // With the flag false, problems surface only in the error strings and never as prompts.
        QVERIFY(prompt.Messages().isEmpty());
    }

    void unresolvableHost()
    {
        TScriptedPrompt prompt;
        QByteArray body;
        QString error;
        // The .invalid top-level domain is reserved and never resolves, so this exercises the
        // name-lookup failure path.
        QVERIFY(!DownloadToStream("http://no-such-host.invalid/manifest.json", body, false, error));
        QVERIFY(!error.isEmpty());
        QString probeError;
        QVERIFY(!IsUrlReachable("http://no-such-host.invalid/", false, probeError));
        QVERIFY(!probeError.isEmpty());
        QVERIFY(prompt.Messages().isEmpty());
        // With the flag set the text is the caller's to show: the helpers show nothing.
        QString shown;
        QVERIFY(!IsUrlReachable("http://no-such-host.invalid/", true, shown));
        QVERIFY(!shown.isEmpty());
        QVERIFY(prompt.Messages().isEmpty());
    }

    void malformedUrl()
    {
        QString error;
        QByteArray body;
        QVERIFY(!DownloadToStream("not a url", body, false, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!IsUrlReachable("ftp://127.0.0.1/x", false, error));
    }

    void slowServer()
    {
        // This delay is short enough to succeed under the saved settings.
        server.Reply("/slow", 200, "late", "text/plain", 700);
        QByteArray body;
        QString error;
        QVERIFY(DownloadToStream(server.Url("/slow"), body, false, error));
        QCOMPARE(body, QByteArray("late"));

        // A response timeout well below the server's delay ends the wait early.
        server.Reply("/slower", 200, "late", "text/plain", 2500);
        HttpSettings().ResponseTimeoutMs = 200;
        QElapsedTimer t;
        t.start();
        // Finishing in under 2000 ms shows the 200 ms response timeout ended the wait before the
        // server's 2500 ms answer arrived.
        QVERIFY(!DownloadToStream(server.Url("/slower"), body, false, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(t.elapsed() < 2000);
        QString probeError;
        // The probe obeys the same response timeout as the download.
        QVERIFY(!IsUrlReachable(server.Url("/slower"), false, probeError));
        QVERIFY(!probeError.isEmpty());
    }

    void probeEndsItsExchangeOnTheStatus()
    {
        // A probe of a document that never ends: once the status is in, the
        // server stops sending, while the probe's transfer (held here) still exists.
        auto sending = std::make_shared<std::atomic<bool>>(false);
        // The flags are shared pointers to atomics because the provider runs on a server thread
        // and may outlive this function.
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        server.Handle("/endless", [sending, stopped](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [sending, stopped](size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, ' ');
                *sending = true;
                // A failed write means the client is gone. Returning false from then on makes the
                // server end the exchange.
                if (!sink.write(block.data(), block.size()))
                    *stopped = true;
                return !*stopped;
            });
        });
        QString problem;
        // The unique_ptr keeps the transfer alive through the checks, so the server stopping
        // proves the probe ended its exchange on the status, not that the transfer was destroyed.
        std::unique_ptr<TTransfer> probe =
            StartGet(server.Url("/endless"), TTransferOptions{TTransferKind::Probe, NotCancellable, true}, problem);
        QVERIFY(probe);
        QTRY_VERIFY(probe->IsFinished());
        QVERIFY(probe->Answered());
        QVERIFY(*sending);
        QTRY_VERIFY_WITH_TIMEOUT(*stopped, 2000); // well within the server's own 5 s write timeout
    }

    // Bodies however they are framed come whole, and requests in turn to one
    // server share its connection.
    void framingsAndKeptConnection_data()
    {
        QTest::addColumn<QString>("path");
        server.Reply("/length", 200, "abcdefghij");
        server.Handle("/chunks", [](const httplib::Request&, httplib::Response& res) {
            // A new step counter per request means every download starts at the first piece. The
            // three pieces join to "abcdefghij", and the fourth call ends the body with done().
            auto step = std::make_shared<int>(0);
            res.set_chunked_content_provider("application/json", [step](size_t, httplib::DataSink& sink) {
                static const char* const pieces[] = {"abc", "d", "efghij"};
                if (*step < 3)
                    sink.write(pieces[*step], strlen(pieces[*step]));
                else
                    sink.done();
                ++*step;
                return true;
            });
        });
        QTest::newRow("Content-Length") << "/length";
        QTest::newRow("chunked, three chunks") << "/chunks";
    }
    void framingsAndKeptConnection()
    {
        QFETCH(QString, path);
        for (int i = 0; i < 3; ++i) {
            QByteArray body;
            QString error;
            QVERIFY2(DownloadToStream(server.Url(path), body, false, error), qPrintable(error));
            QCOMPARE(body, QByteArray("abcdefghij"));
        }
        // The same again on a server that counts its connections.
        THostileServer counting;
        // The same three requests go to a server that counts connections. A count of 1 shows
        // consecutive downloads reuse one connection.
        counting.SetBody("abcdefghij");
        for (int i = 0; i < 3; ++i) {
            QByteArray body;
            QString error;
            QVERIFY2(DownloadToStream(counting.Url(path), body, false, error), qPrintable(error));
            QCOMPARE(body, QByteArray("abcdefghij"));
        }
        QCOMPARE(counting.Connections(), 1);
    }

    // A server that closes a new connection before reading its request (it
    // gave up waiting for it): a GET is sent once more on a new connection,
    // a POST, which the server may have taken, is not sent twice.
    void connectionClosedBeforeTheAnswer_data()
    {
        QTest::addColumn<bool>("post");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("connections");
        // dropped is how many new connections the server closes before reading the request. A GET
        // is retried once, so one drop gives 2 connections and success, while two drops give 2
        // connections and failure. A POST is never resent, so it fails on its single connection.
        QTest::newRow("GET, one connection closed") << false << 1 << true << 2;
        QTest::newRow("GET, two closed: tried once more only") << false << 2 << false << 2;
        QTest::newRow("POST, one closed: not sent again") << true << 1 << false << 1;
    }
    void connectionClosedBeforeTheAnswer()
    {
        QFETCH(bool, post);
        QFETCH(int, dropped);
        QFETCH(bool, answered);
        QFETCH(int, connections);
        THostileServer hostile;
        hostile.SetBody("abc");
        hostile.DropNextConnections(dropped);
        QNetworkRequest request(QUrl(hostile.Url("/x")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
        // This uses the thread's network manager directly, bypassing the download helpers, so the
        // resend rule tested is that layer's own. The unique_ptr deletes the reply.
        std::unique_ptr<QNetworkReply> reply(post ? ThreadNetworkManager().post(request, QByteArray("a=1"))
                                                  : ThreadNetworkManager().get(request));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QVERIFY2((reply->error() == QNetworkReply::NoError) == answered, qPrintable(reply->errorString()));
        if (answered)
            QCOMPARE(reply->readAll(), QByteArray("abc"));
        QCOMPARE(hostile.Connections(), connections);
    }

    void sendsNoHeadersOfItsOwn()
    {
        server.Reply("/h", 200, "x");
        QByteArray body;
        QString error;
        QVERIFY(DownloadToStream(server.Url("/h"), body, false, error));
        // The recorded request for /h shows the headers that actually went out.
        const auto req = server.LastRequest("/h");
        QVERIFY(!req.headers.value("user-agent").contains("Tarn"));
    }

    void workerThreadsAndUiThreadAtOnce()
    {
        // The 50 ms delay makes requests from the workers and this thread overlap.
        server.Reply("/w", 200, "worker", "text/plain", 50);
        std::atomic<int> ok{0};
        QList<QFuture<void>> futures;
        for (int i = 0; i < 6; ++i)
            futures.append(QtConcurrent::run([&] {
                for (int k = 0; k < 3; ++k) {
                    QByteArray b;
                    QString e;
                    if (DownloadToStream(server.Url("/w"), b, false, e) && b == "worker")
                        ++ok;
                }
            }));
        QByteArray b;
        QString e;
        // This download on the test thread runs while the workers' requests are in flight.
        QVERIFY(DownloadToStream(server.Url("/w"), b, false, e));
        for (auto& f : futures)
            f.waitForFinished();
        QCOMPARE(ok.load(), 18);
    }
};

FOLIANNE_TEST(TestHttp)
#include "tst_http.moc"
