// The service client against replies that never end, bomb, trickle or say
// nothing: no completion, the blocking save raises, and both end within the
// service's deadline; the blocking calls also within their own bound.
#include "iiif/Errors.h"
#include "iiif/Http.h"
#include "service/DlbRestClient.h"
#include "support/CollectionExchange.h"
#include "support/HostileServer.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

// Runs the service client against a hostile local server whose paths send replies that never end,
// inflate, trickle, stall or stay silent. The row-driven test makes one news fetch, one sign-in
// and one blocking save per row, and each must end within the 3000 ms deadline plus slack without
// running any completion. The second test raises the service limits and sets a 1000 ms blocking
// bound, so only that bound can end the collection exchanges. init saves the process-wide HTTP
// settings and cleanup restores them, so each row starts from the same limits.
class TestDlbHostile : public QObject {
    Q_OBJECT
    THostileServer server;
    // Copy of the process-wide settings taken in init; cleanup writes it back so later tests do
    // not inherit the shortened limits.
    THttpSettings saved;
    // Used both as the service deadline in init and as the base of each row's bound in replies().
    static constexpr int DeadlineMs = 3000;

private slots:
    void initTestCase()
    {
        THostileServer::GzipBomb();
        // At one byte every 200 ms the trickle stays well under the 1500 ms response timeout, so
        // only the overall deadline can end it.
        server.SetTrickleIntervalMs(200);
    }
    void init()
    {
        saved = HttpSettings();
        // 8 MB and the 3000 ms deadline; the bombs and announced lengths in the rows are expected
        // to hit one of these.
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
        // 2500 ms of slack over the deadline (5500 ms in all) leaves room for the event loop and
        // teardown, but not for a second deadline.
        const int bound = DeadlineMs + 2500;

        QElapsedTimer t;
        t.start();
        int completions = 0;
        // The completion only counts; any call of it fails the check at the end.
        client.contentGet(QStringLiteral("news"), 10, QStringLiteral("en"), [&] { ++completions; });
        QTRY_VERIFY_WITH_TIMEOUT(!client.IsBusy(), bound);
        QVERIFY(t.elapsed() < bound);
        QCOMPARE(completions, 0);

        // The sign-in ends within its bound too; neither of its completions runs:
        // no reply came at all, neither the service's nor another.
        t.restart();
        int signIns = 0;
        // Both completions share one counter, so neither the read nor the not-its-reply path may
        // run.
        client.userAuthenticate(QStringLiteral("u"), QStringLiteral("p"), [&] { ++signIns; }, [&] { ++signIns; });
        QTRY_VERIFY_WITH_TIMEOUT(!client.IsAuthenticating(), bound);
        QVERIFY(t.elapsed() < bound);
        QCOMPARE(signIns, 0);

        t.restart();
        // The last argument bounds the helper's own wait, so a hang fails the elapsed check rather
        // than blocking the run.
        const QString failure = collectionexchange::Set(client, QStringLiteral("u"), QStringLiteral("p"), 1,
                                                        QStringLiteral("replace"), QStringLiteral("{}"), bound);
        QVERIFY(t.elapsed() < bound);
        QCOMPARE(failure, QStringLiteral("DLB API server error due call function: collectionSet!"));
        // The failure comes back as text; no prompt is shown for it.
        QVERIFY(prompt.Messages().isEmpty());
    }

    void collectionExchangesEndWithinTheirBound_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("operation");
        QTest::newRow("save, one byte at a time") << "/trickle" << "collectionSet";
        QTest::newRow("save, never answers") << "/silent" << "collectionSet";
        QTest::newRow("fetch, one byte at a time") << "/trickle" << "collectionGet";
    }
    void collectionExchangesEndWithinTheirBound()
    {
        QFETCH(QString, path);
        QFETCH(QString, operation);
        // The service's own limits are long: only the collection exchanges' bound ends them.
        HttpSettings().Service = transferlimits::Service;
        HttpSettings().ResponseTimeoutMs = transferlimits::IdleTimeoutMs;
        constexpr int BoundMs = 1000;
        TDlbRestClient::SetBlockingDeadlineMs(BoundMs);
        // The deadline is static, so the guard sets it back to 0 on every exit, including an early
        // return from a failed check.
        const auto restore = qScopeGuard([] { TDlbRestClient::SetBlockingDeadlineMs(0); });
        TDlbRestClient client;
        QVERIFY(client.SetBaseURL(server.Url(path)));

        QElapsedTimer t;
        t.start();
        // The helpers wait up to BoundMs + 5000 = 6000 ms, so the 1000 ms bound, not the helper,
        // must end the call.
        const QString failure = operation == "collectionSet"
            ? collectionexchange::Set(client, QStringLiteral("u"), QStringLiteral("p"), 1, QStringLiteral("replace"),
                                      QStringLiteral("{}"), BoundMs + 5000)
            : collectionexchange::Get(client, QStringLiteral("u"), QStringLiteral("p"), BoundMs + 5000);
        const qint64 took = t.elapsed();
        QCOMPARE(failure, QStringLiteral("DLB API server error due call function: %1!").arg(operation));
        // The call must take between 900 and 2500 ms; the lower end shows the bound ended the
        // exchange rather than an early error.
        QVERIFY2(took >= BoundMs - 100 && took < BoundMs + 1500, qPrintable(QString::number(took)));
        QVERIFY(!client.IsBusy());
    }
};

FOLIANNE_TEST(TestDlbHostile)
#include "tst_dlb_hostile.moc"
