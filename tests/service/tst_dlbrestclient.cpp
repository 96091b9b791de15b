// The Dalibra service client against the local test server: the form as sent,
// the reading of replies and its failure rules, the threads of completions,
// the blocking save and one exchange at a time.
#include "service/DlbRestClient.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include "iiif/Errors.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <limits>
#include <httplib.h>
#include <thread>

namespace {

const QString kPassword = QStringLiteral("p&s=w+rd %41 ");

// A port on which nothing listens.
int DeadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The text of the EFolianneError the call raised; empty when it raised nothing.
QString Raised(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EFolianneError& e) {
        return e.Message();
    }
    return QString();
}

QString Js(const char* text) { return QString::fromUtf8(J(text)); }

// ErrorCode raises: ResponseString is not a JSON object.
constexpr int kRaises = std::numeric_limits<int>::min();

const QByteArray kEarlierCollection = J("{'result':{'updateCheckNum':99,'manifest':'{}'}}");

const QString kSetFailure = QStringLiteral("DLB API server error due call function: collectionSet!");

// Counts completions and checks where and when they ran.
struct TCompletion {
    int calls = 0;
    bool onUiThread = true;
    bool afterReturn = true;
    bool returned = false;
    TResponseEvent Event()
    {
        return [this] {
            ++calls;
            onUiThread = onUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            afterReturn = afterReturn && returned;
        };
    }
};

} // namespace

class TestDlbRestClient : public QObject {
    Q_OBJECT
    TTestServer server;

    QString Api() const { return server.Url("/api"); }

    // Runs an asynchronous operation and waits until its exchange has ended.
    void RunAsync(TDlbRestClient& client, const std::function<void(TResponseEvent)>& operation, TCompletion& done)
    {
        operation(done.Event());
        done.returned = true;
        QTRY_VERIFY(!client.IsBusy());
        QCoreApplication::processEvents();
    }

private slots:
    void formAsSent_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        const QByteArray credentials = "userName=%20jan%20nov%C3%A1k&password=p%26s%3Dw%2Brd%20%2541%20";
        QTest::newRow("userAuthenticate") << "userAuthenticate" << "request=userAuthenticate&" + credentials;
        QTest::newRow("collectionGet") << "collectionGet" << "request=collectionGet&" + credentials;
        QTest::newRow("collectionSet")
            << "collectionSet"
            << "request=collectionSet&" + credentials
                   + "&updateCheckNum=-3&updateMode=updateCheck&manifest=%7B%22manifests%22%3A%5B%5D%7D";
        QTest::newRow("contentGet") << "contentGet" << QByteArray("request=contentGet&contentType=blog_post&limit=10&lang=en");
    }
    void formAsSent()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        server.Reply("/api", 200, J("{'error':{'code':0,'msg':''},'result':{}}"));
        TDlbRestClient client;
        QVERIFY(client.SetBaseURL(Api()));
        TCompletion done;
        const QString user = QString::fromUtf8(" jan novák");
        if (operation == "collectionSet") {
            client.collectionSet(user, kPassword, -3, "updateCheck", "{\"manifests\":[]}", done.Event());
        } else {
            RunAsync(client, [&](TResponseEvent event) {
                if (operation == "userAuthenticate")
                    client.userAuthenticate(user, kPassword, event);
                else if (operation == "collectionGet")
                    client.collectionGet(user, kPassword, event);
                else
                    client.contentGet("blog_post", 10, "en", event);
            }, done);
        }
        QCOMPARE(done.calls, 1);
        const TRecordedRequest sent = server.LastRequest("/api");
        QCOMPARE(sent.method, QString("POST"));
        QCOMPARE(sent.headers.value("content-type"), QString("application/x-www-form-urlencoded"));
        QCOMPARE(sent.body, body);
        if (operation != "contentGet") {
            // Every character of the password arrives as typed.
            QCOMPARE(sent.params.value("password"), kPassword);
            QCOMPARE(sent.params.value("userName"), user);
        }
    }

    void userAuthenticateReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorMsg");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("response");
        const QByteArray result = J("{'userId':'7','userName':'Jana','userEmail':'j@x.cz',"
                                    "'userRoles':[{'code':'r1','nname':'Reader'},{'code':'r2','nname':'Editor'}]}");
        const QStringList roles{"r1 Reader", "r2 Editor"};
        QTest::newRow("signed in") << 200 << J("{'extra':[1],'error':{'code':0,'msg':''},'result':") + result + "}"
                                   << true << 0 << "" << "Jana" << roles << QString(result);
        QTest::newRow("CR LF lines")
            << 200 << J("{\r\n  'error': {'code': 0, 'msg': ''},\r\n  'result': ") + result + "\r\n}\r\n" << true
            << 0 << "" << "Jana" << roles << QString(result);
        QTest::newRow("LF lines") << 200 << J("{\n'error':\n{'code':0},\n'result':\n") + result + "\n}" << true << 0
                                  << "" << "Jana" << roles << QString(result);
        QTest::newRow("refused") << 200 << J("{'error':{'code':3,'msg':'Bad password'},'result':null}") << true << 3
                                 << "Bad password" << "" << QStringList() << "{}";
        QTest::newRow("no roles, status 404")
            << 404 << J("{'error':{'code':0},'result':{'userName':'Petr'}}") << true << 0 << "" << "Petr"
            << QStringList() << Js("{'userName':'Petr'}");
        QTest::newRow("empty body") << 200 << QByteArray() << true << -1 << "" << "" << QStringList() << "";
        QTest::newRow("HTML page") << 200 << QByteArray("<html><body>Maintenance</body></html>") << true << -1 << ""
                                   << "" << QStringList() << "";
        // Unreadable replies run no completion and fill nothing, not even the
        // error code read before the fault.
        QTest::newRow("not an object") << 200 << J("[{'error':{'code':0}}]") << false << -1 << "" << ""
                                       << QStringList() << "";
        QTest::newRow("result is text") << 200 << J("{'error':{'code':0},'result':'Jana'}") << false << -1 << ""
                                        << "" << QStringList() << "";
        QTest::newRow("role is text")
            << 200 << J("{'error':{'code':0},'result':{'userName':'Jana','userRoles':['r1']}}") << false << -1 << ""
            << "" << QStringList() << "";
        QTest::newRow("status 500") << 500 << J("{'error':{'code':0},'result':") + result + "}" << false << -1 << ""
                                    << "" << QStringList() << "";
    }
    void userAuthenticateReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, completed);
        server.Reply("/api", status, body, body.startsWith('<') ? "text/html" : "application/json");
        TDlbRestClient client;
        client.SetBaseURL(Api());
        TCompletion done;
        RunAsync(client, [&](TResponseEvent event) { client.userAuthenticate("jana", "secret", event); }, done);

        QCOMPARE(done.calls, completed ? 1 : 0);
        QVERIFY(done.onUiThread);
        QVERIFY(done.afterReturn);
        const TDlbUserInfo& info = client.UserInfo();
        QTEST(info.errorCode, "errorCode");
        QTEST(info.errorMsg, "errorMsg");
        QTEST(info.userName, "userName");
        QStringList roles;
        for (const TDlbRole& role : info.userRoles.items)
            roles << role.code + " " + role.name;
        QTEST(roles, "roles");
        QCOMPARE(info.userRoles.count, qint32(roles.size()));
        QTEST(client.ResponseString(), "response");
    }

    void collectionGetReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<int>("checkNum");
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QString>("response");
        const QByteArray stored = J("{'error':{'code':0,'msg':''},'result':{'updateCheckNum':12,"
                                    "'manifest':'{\\'manifests\\':[]}'}}");
        QTest::newRow("collection") << 200 << stored << true << 12 << Js("{'manifests':[]}") << QString(stored);
        QTest::newRow("lines") << 200 << J("{'error':{'code':0},\r\n'result':{\n'updateCheckNum':'4'}}") << true
                               << 4 << "" << Js("{'error':{'code':0},'result':{'updateCheckNum':'4'}}");
        QTest::newRow("no result") << 200 << J("{'error':{'code':0}}") << true << 0 << "" << Js("{'error':{'code':0}}");
        // Nothing of the earlier collection is left for a reply that was not read.
        QTest::newRow("empty body") << 200 << QByteArray() << true << 0 << "" << "";
        QTest::newRow("HTML page") << 200 << QByteArray("<html>error</html>") << true << 0 << "" << "";
        QTest::newRow("manifest is an object")
            << 200 << J("{'result':{'updateCheckNum':3,'manifest':{'manifests':[]}}}") << false << 0 << ""
            << QString(kEarlierCollection);
        QTest::newRow("status 503") << 503 << stored << false << 0 << "" << QString(kEarlierCollection);
    }
    void collectionGetReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, completed);
        TDlbRestClient client;
        client.SetBaseURL(Api());
        // An earlier collection (another user's, say) is held.
        server.Reply("/api", 200, kEarlierCollection);
        TCompletion earlier;
        RunAsync(client, [&](TResponseEvent event) { client.collectionGet("a", "b", event); }, earlier);
        QCOMPARE(client.CurrentCollection().updateCheckNum, 99);

        server.Reply("/api", status, body, body.startsWith('<') ? "text/html" : "application/json");
        TCompletion done;
        RunAsync(client, [&](TResponseEvent event) { client.collectionGet("c", "d", event); }, done);
        QCOMPARE(done.calls, completed ? 1 : 0);
        QTEST(client.CurrentCollection().updateCheckNum, "checkNum");
        QTEST(client.CurrentCollection().manifest, "manifest");
        QTEST(client.ResponseString(), "response");
    }

    void contentGetReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("response");
        QTest::addColumn<int>("errorCode"); // of ResponseString
        QTest::newRow("posts") << J("{'error':{'code':0},\n'result':[{'title':'A'},\n{'title':'B'}]}") << true
                               << Js("[{'title':'A'},{'title':'B'}]") << kRaises;
        QTest::newRow("object") << J("{'result':{'error':{'code':5}}}") << true << Js("{'error':{'code':5}}") << 5;
        QTest::newRow("text") << J("{'result':'Plain news text'}") << true << "Plain news text" << kRaises;
        QTest::newRow("blank text") << J("{'result':' \\t '}") << true << " \t " << 0;
        QTest::newRow("number") << J("{'error':{'code':2,'msg':'No posts'},'result':0}") << true
                                << Js("{'error':{'code':2,'msg':'No posts'},'result':0}") << 2;
        QTest::newRow("empty body") << QByteArray() << true << "" << 0;
        QTest::newRow("not an object") << J("['post']") << false << "" << 0;
    }
    void contentGetReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, completed);
        server.Reply("/api", 200, body);
        TDlbRestClient client;
        client.SetBaseURL(Api());
        TCompletion done;
        RunAsync(client, [&](TResponseEvent event) { client.contentGet("blog_post", 10, "en", event); }, done);
        QCOMPARE(done.calls, completed ? 1 : 0);
        QTEST(client.ResponseString(), "response");
        QFETCH(int, errorCode);
        if (errorCode == kRaises) {
            QCOMPARE(Raised([&] { client.ErrorCode(); }), QString("Error JSON response parser. In GetErrorCode "));
            QVERIFY(Raised([&] { client.ErrorMsg(); }).contains("GetErrorMsg"));
        } else {
            QCOMPARE(client.ErrorCode(), errorCode);
        }
    }

    void collectionSetOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("saved"); // false: raises
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorMsg");
        QTest::addColumn<int>("checkNum");
        QTest::newRow("saved") << 200 << J("{'error':{'code':0,'msg':''},'result':{'updateCheckNum':8,'manifest':'{}'}}")
                               << true << 0 << "" << 8;
        QTest::newRow("check number refused")
            << 200 << J("{\r\n'error':{'code':409,'msg':'Stale collection'},\r\n'result':{'updateCheckNum':11}}")
            << true << 409 << "Stale collection" << 11;
        // A reply that says nothing about the save is a failure, not a success.
        QTest::newRow("empty body") << 200 << QByteArray() << false << 0 << "" << 5;
        QTest::newRow("HTML page") << 200 << QByteArray("<html>Saved?</html>") << false << 0 << "" << 5;
        QTest::newRow("not an object") << 200 << J("['ok']") << false << 0 << "" << 5;
        QTest::newRow("wrong type") << 200 << J("{'error':{'code':0},'result':{'updateCheckNum':[8]}}") << false << 0
                                    << "" << 5;
        QTest::newRow("status 500") << 500 << J("{'error':{'code':0},'result':{'updateCheckNum':8}}") << false << 0
                                    << "" << 5;
    }
    void collectionSetOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, saved);
        TDlbRestClient client;
        client.SetBaseURL(Api());
        server.Reply("/api", 200, J("{'result':{'updateCheckNum':5,'manifest':'{}'}}"));
        client.collectionSet("jana", "secret", 5, "updateCheck", "{}");
        QCOMPARE(client.CurrentCollection().updateCheckNum, 5);

        server.Reply("/api", status, body, body.startsWith('<') ? "text/html" : "application/json");
        int calls = 0;
        const QString raised = Raised([&] {
            client.collectionSet("jana", "secret", 6, "updateCheck", "{}", [&] { ++calls; });
        });
        QCOMPARE(raised, saved ? QString() : kSetFailure);
        QCOMPARE(calls, saved ? 1 : 0); // the callback ran before the call returned
        QVERIFY(!client.IsBusy());
        QTEST(client.CurrentCollection().updateCheckNum, "checkNum");
        if (saved) {
            QTEST(client.ErrorCode(), "errorCode");
            QTEST(client.ErrorMsg(), "errorMsg");
        }
    }

    void collectionSetRaisesOnTransportAndCallbackErrors()
    {
        TDlbRestClient client;
        client.SetBaseURL(QStringLiteral("http://127.0.0.1:%1/api").arg(DeadPort()));
        QCOMPARE(Raised([&] { client.collectionSet("u", "p", 1, "updateCheck", "{}"); }), kSetFailure);
        QVERIFY(!client.SetBaseURL(""));
        QCOMPARE(Raised([&] { client.collectionSet("u", "p", 1, "updateCheck", "{}"); }), kSetFailure);

        server.Reply("/api", 200, J("{'result':{'updateCheckNum':2}}"));
        client.SetBaseURL(Api());
        QCOMPARE(Raised([&] {
                     client.collectionSet("u", "p", 1, "updateCheck", "{}", [] { throw EFolianneError("list gone"); });
                 }),
                 kSetFailure);
        QVERIFY(!client.IsBusy());
    }

    void asyncTransportFailureRunsNoCompletion()
    {
        TScriptedPrompt prompt;
        TDlbRestClient client;
        client.SetBaseURL(QStringLiteral("http://127.0.0.1:%1/api").arg(DeadPort()));
        TCompletion done;
        RunAsync(client, [&](TResponseEvent event) { client.userAuthenticate("u", "p", event); }, done);
        RunAsync(client, [&](TResponseEvent event) { client.collectionGet("u", "p", event); }, done);
        RunAsync(client, [&](TResponseEvent event) { client.contentGet("blog_post", 10, "en", event); }, done);
        QCOMPARE(done.calls, 0);
        QCOMPARE(client.UserInfo().errorCode, -1);
        QVERIFY(prompt.Log().isEmpty());
    }

    void errorEscapingACompletionIsReported()
    {
        TScriptedPrompt prompt;
        server.Reply("/api", 200, J("{'result':[]}"));
        TDlbRestClient client;
        client.SetBaseURL(Api());
        QSignalSpy failed(&client, &TDlbRestClient::completionFailed);
        client.contentGet("blog_post", 10, "en", [] { throw EFolianneError("News list is not an array"); });
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("News list is not an array"));
        QVERIFY(prompt.Messages().isEmpty()); // the window shows it
    }

    void signInsOfTwoUsersAndSignOut()
    {
        TDlbRestClient client;
        client.SetBaseURL(Api());
        TCompletion done;
        server.Reply("/api", 200, J("{'error':{'code':0},'result':{'userName':'A','userRoles':"
                                    "[{'code':'1','nname':'x'},{'code':'2','nname':'y'}]}}"));
        RunAsync(client, [&](TResponseEvent event) { client.userAuthenticate("A", "pa", event); }, done);
        server.Reply("/api", 200, J("{'error':{'code':0},'result':{'userName':'B','userRoles':[{'code':'3','nname':'z'}]}}"));
        RunAsync(client, [&](TResponseEvent event) { client.userAuthenticate("B", "pb", event); }, done);
        QCOMPARE(client.UserInfo().userName, QString("B"));
        QCOMPARE(client.UserInfo().userRoles.count, 1);
        QCOMPARE(client.UserInfo().userRoles.items.size(), 1);
        QCOMPARE(client.UserInfo().userRoles.items[0].name, QString("z"));

        server.Reply("/api", 200, J("{'result':{'updateCheckNum':3,'manifest':'{}'}}"));
        RunAsync(client, [&](TResponseEvent event) { client.collectionGet("B", "pb", event); }, done);
        QCOMPARE(done.calls, 3);
        client.ClearSession();
        QCOMPARE(client.UserInfo().userName, QString());
        QCOMPARE(client.UserInfo().userRoles.count, 0);
        QCOMPARE(client.CurrentCollection().updateCheckNum, 0);
        QCOMPARE(client.CurrentCollection().manifest, QString());
        QCOMPARE(client.ResponseString(), QString());
    }

    void oneExchangeAtATime()
    {
        server.ClearLog();
        server.Handle("/api", [](const httplib::Request& req, httplib::Response& res) {
            const bool slow = req.body.find("request=userAuthenticate") == 0;
            if (slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.set_content(J("{'error':{'code':0},'result':{'updateCheckNum':1}}").toStdString(), "application/json");
        });
        TDlbRestClient client;
        client.SetBaseURL(Api());
        QStringList events;
        client.userAuthenticate("u", "p", [&] { events << "signed in"; });
        QVERIFY(client.IsBusy());
        // Waits for the sign-in's exchange before sending; its completion is
        // not run in the middle of the call that waits.
        client.contentGet("blog_post", 10, "en", [&] { events << "news"; });
        QCOMPARE(events, QStringList{});
        client.collectionSet("u", "p", 1, "updateCheck", "{}", [&] { events << "saved"; });
        QCOMPARE(events, QStringList{"saved"});
        // The completions put off run from the event loop, in order.
        QTRY_COMPARE(events, (QStringList{"saved", "signed in", "news"}));

        QStringList order;
        for (const TRecordedRequest& request : server.Requests())
            order << request.params.value("request");
        QCOMPARE(order, (QStringList{"userAuthenticate", "contentGet", "collectionSet"}));
    }

    void callDuringTheBlockingSaveIsRefused()
    {
        server.Reply("/api", 200, J("{'result':{'updateCheckNum':1}}"), "application/json", 300);
        TDlbRestClient client;
        client.SetBaseURL(Api());
        QString refused;
        QTimer::singleShot(50, &client, [&] {
            refused = Raised([&] { client.contentGet("blog_post", 10, "en"); });
        });
        client.collectionSet("u", "p", 1, "updateCheck", "{}");
        QCOMPARE(refused, QString("DLB API server error due call function: contentGet!"));
        QCOMPARE(client.CurrentCollection().updateCheckNum, 1);
    }

    void normalizeResponseString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("CR LF") << "{\r\n\"a\": 1\r\n}" << "{\"a\": 1}";
        QTest::newRow("LF") << "{\n\"a\":\n1}\n" << "{\"a\":1}";
        QTest::newRow("lone CR stays") << "a\rb\r\r\nc" << "a\rb\rc";
    }
    void normalizeResponseString()
    {
        QFETCH(QString, text);
        QTEST(TDlbRestClient::NormalizeResponseString(text), "normalized");
    }
};

FOLIANNE_TEST(TestDlbRestClient)
#include "tst_dlbrestclient.moc"
