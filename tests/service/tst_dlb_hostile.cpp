// The service client against replies that never end, bomb, trickle or say
// nothing: no completion, the blocking save raises, and both end within the
// service's deadline.
#include "iiif/Errors.h"
#include "iiif/Http.h"
#include "service/DlbRestClient.h"
#include "support/HostileServer.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QTest>

class TestDlbHostile : public QObject {
    Q_OBJECT
    THostileServer server;
    THttpSettings saved;
    static constexpr int DeadlineMs = 3000;

private slots:
    void initTestCase()
    {
        THostileServer::GzipBomb();
        server.SetTrickleIntervalMs(200);
    }
    void init()
    {
        saved = HttpSettings();
        HttpSettings().Service = {8 * transferlimits::MB, DeadlineMs};
        HttpSettings().ResponseTimeoutMs = 1500;
    }
    void cleanup() { HttpSettings() = saved; }

    void replies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("endless chunked body") << "/endless";
        QTest::newRow("gzip bomb") << "/bomb";
        QTest::newRow("one byte at a time") << "/trickle";
        QTest::newRow("length longer than the body, held") << "/held";
        QTest::newRow("accepts, never answers") << "/silent";
        QTest::newRow("2 GB announced, tiny body") << "/huge-length";
    }
    void replies()
    {
        QFETCH(QString, path);
        TScriptedPrompt prompt;
        TDlbRestClient client;
        QVERIFY(client.SetBaseURL(server.Url(path)));
        const int bound = DeadlineMs + 2500;

        QElapsedTimer t;
        t.start();
        int completions = 0;
        client.contentGet(QStringLiteral("news"), 10, QStringLiteral("en"), [&] { ++completions; });
        QTRY_VERIFY_WITH_TIMEOUT(!client.IsBusy(), bound);
        QVERIFY(t.elapsed() < bound);
        QCOMPARE(completions, 0);

        t.restart();
        QString raised;
        try {
            client.collectionSet(QStringLiteral("u"), QStringLiteral("p"), 1, QStringLiteral("replace"), QStringLiteral("{}"));
        } catch (const EFolianneError& e) {
            raised = e.Message();
        }
        QVERIFY(t.elapsed() < bound);
        QCOMPARE(raised, QStringLiteral("DLB API server error due call function: collectionSet!"));
        QVERIFY(prompt.Messages().isEmpty());
    }
};

FOLIANNE_TEST(TestDlbHostile)
#include "tst_dlb_hostile.moc"
