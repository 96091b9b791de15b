// The Dalibra service client against the local test server: the form as sent,
// the reading of replies, their types and the failure rules, the threads of
// completions, redirects, the blocking calls and the exchanges of the
// operations side by side.
#include "service/DlbRestClient.h"
#include "support/CollectionExchange.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include "iiif/Errors.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTcpServer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <httplib.h>
#include <thread>

namespace {

// Checks the service client against a local test server: the POST form it sends, how it reads each
// reply into its user, collection and response records, which replies count as unreadable and run
// no completion, and which raise from the blocking collection calls. Most tests set a reply on the
// server, run one operation through RunAsync or a blocking helper, and compare the records. Other
// tests cover completion threading, cancellation, redirects, and the ordering of exchanges that
// overlap. The password mixes characters that form encoding must escape: &, =, +, a space, and a
// literal %41.
const QString kPassword = QStringLiteral("p&s=w+rd %41 ");

// A port on which nothing listens.
int DeadPort()
{
    // Listening on port 0 of localhost gets a free port; the probe closes it when the function
    // returns, so connections to it are refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The text of the EFolianneError the call raised; empty when it raised nothing.
QString Raised(const std::function<void()>& call)
{
    // Only EFolianneError is caught, and an empty result means the call returned normally.
    try {
        call();
    } catch (const EFolianneError& e) {
        return e.Message();
    }
    return QString();
}

// Converts J's bytes from UTF-8 into a QString for comparison with QString columns.
QString Js(const char* text) { return QString::fromUtf8(J(text)); }

// ErrorCode raises: ResponseString is not a JSON object.
constexpr int kRaises = std::numeric_limits<int>::min();

// Check number 99 marks what an earlier fetch left, so later rows can tell kept records from new
// or reset ones.
const QByteArray kEarlierCollection = J("{'result':{'updateCheckNum':99,'manifest':'{}'}}");

const QString kSetFailure = QStringLiteral("DLB API server error due call function: collectionSet!");
const QString kGetFailure = QStringLiteral("DLB API server error due call function: collectionGet!");

// Replies a server holds until released (10 s at most, so that the server can stop).
struct THold {
    std::atomic<bool> released{false};
    std::atomic<int> answered{0};
};

// A handler that holds the replies to the requests held() picks, and answers body.
TTestServer::Handler Holding(std::shared_ptr<THold> hold, std::function<bool(const httplib::Request&)> held,
                             const QByteArray& body)
{
    // The body is converted to std::string once and captured by value, so the handler does not
    // depend on the caller's QByteArray.
    return [hold, held = std::move(held), body = body.toStdString()](const httplib::Request& req,
                                                                     httplib::Response& res) {
        // 1000 polls of 10 ms cap the hold at 10 s, so a test that never releases still lets the
        // server shut down.
        if (held(req))
            for (int i = 0; i < 1000 && !hold->released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(body, "application/json");
        // Counted after the content is set, so waiting for answered shows that the held reply has
        // been produced.
        ++hold->answered;
    };
}

// What a read reply filled in the client's records.
QString Records(const QString& operation, const TDlbRestClient& client)
{
    // Fields are joined with | and roles with commas; for example, one role with no members reads
    // "0|||||/".
    if (operation == "userAuthenticate") {
        const TDlbUserInfo& info = client.UserInfo();
        QStringList roles;
        for (const TDlbRole& role : info.userRoles.items)
            roles << role.code + "/" + role.name;
        return QStringList{QString::number(info.errorCode), info.errorMsg, info.userId, info.userName,
                           info.userEmail, roles.join(",")}
            .join("|");
    }
    if (operation == "contentGet") {
        // The error readers of the stored reply.
        const QString code = Raised([&] { client.ErrorCode(); }).isEmpty() ? QString::number(client.ErrorCode())
                                                                             : QString("raises");
        const QString msg = Raised([&] { client.ErrorMsg(); }).isEmpty() ? client.ErrorMsg() : QString("raises");
        return code + "|" + msg;
    }
    // Collection operations give check number and manifest, for example "7|{}".
    return QString::number(client.CurrentCollection().updateCheckNum) + "|" + client.CurrentCollection().manifest;
}

// Counts completions and checks where and when they ran.
struct TCompletion {
    int calls = 0;
    bool onUiThread = true;
    bool afterReturn = true;
    bool returned = false;
    TResponseEvent Event()
    {
        // Captures this, so the TCompletion must outlive any exchange that may still call the
        // event.
        return [this] {
            ++calls;
            onUiThread = onUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            // returned is set only after the operation call returns, so a completion run
            // synchronously inside the call records false here.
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
        // Marking the return after the call is what lets afterReturn catch a completion that runs
        // synchronously.
        operation(done.Event());
        done.returned = true;
        QTRY_VERIFY(!client.IsBusy());
        // One more event pass lets a completion queued as the exchange ended run before the caller
        // counts calls.
        QCoreApplication::processEvents();
    }

private slots:
    void formAsSent_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        // Expected percent encoding: the leading space becomes %20 and á becomes its UTF-8 bytes
        // %C3%A1; in the password & becomes %26, = becomes %3D, + becomes %2B, spaces become %20
        // rather than +, and the % of %41 becomes %25.
        const QByteArray credentials = "userName=%20jan%20nov%C3%A1k&password=p%26s%3Dw%2Brd%20%2541%20";
        QTest::newRow("userAuthenticate") << "userAuthenticate" << "request=userAuthenticate&" + credentials;
        QTest::newRow("collectionGet") << "collectionGet" << "request=collectionGet&" + credentials;
        QTest::newRow("collectionGetAsync") << "collectionGetAsync" << "request=collectionGet&" + credentials;
        QTest::newRow("collectionSetAsync")
            << "collectionSetAsync"
            << "request=collectionSet&" + credentials
                   + "&updateCheckNum=-3&updateMode=updateCheck&manifest=%7B%22manifests%22%3A%5B%5D%7D";
        // The news request carries no credentials, only content type, limit and language.
        QTest::newRow("contentGet") << "contentGet" << QByteArray("request=contentGet&contentType=blog_post&limit=10&lang=en");
    }
    void formAsSent()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        // A minimal reply with code 0 and an empty result, so every operation reads it and
        // completes once.
        server.Reply("/api", 200, J("{'error':{'code':0,'msg':''},'result':{}}"));
        TDlbRestClient client;
        QVERIFY(client.SetBaseURL(Api()));
        TCompletion done;
        const QString user = QString::fromUtf8(" jan novák");
        // The blocking helpers return an empty string on success and have no completion, so the
        // count is raised by hand to keep the check below common to all rows.
        if (operation == "collectionSetAsync") {
            QCOMPARE(collectionexchange::Set(client, user, kPassword, -3, "updateCheck", "{\"manifests\":[]}"), QString());
            ++done.calls;
        } else if (operation == "collectionGetAsync") {
            QCOMPARE(collectionexchange::Get(client, user, kPassword), QString());
            ++done.calls;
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
        // The decoded parameters must equal the typed strings exactly, including the leading and
        // trailing spaces.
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
        // The result object reused by the readable rows; its userRoles entries carry code and
        // nname.
        const QByteArray result = J("{'userId':'7','userName':'Jana','userEmail':'j@x.cz',"
                                    "'userRoles':[{'code':'r1','nname':'Reader'},{'code':'r2','nname':'Editor'}]}");
        const QStringList roles{"r1 Reader", "r2 Editor"};
        // The unknown member extra is ignored; the response column expects only the result
        // object's text, not the whole reply.
        QTest::newRow("signed in") << 200 << J("{'extra':[1],'error':{'code':0,'msg':''},'result':") + result + "}"
                                   << true << 0 << "" << "Jana" << roles << QString(result);
        // The line breaks must not reach the stored response, which matches the result written
        // without them.
        QTest::newRow("CR LF lines")
            << 200 << J("{\r\n  'error': {'code': 0, 'msg': ''},\r\n  'result': ") + result + "\r\n}\r\n" << true
            << 0 << "" << "Jana" << roles << QString(result);
        QTest::newRow("LF lines") << 200 << J("{\n'error':\n{'code':0},\n'result':\n") + result + "\n}" << true << 0
                                  << "" << "Jana" << roles << QString(result);
        // A refusal is still a readable reply: the code and message are filled, and a null result
        // is stored as "{}".
        QTest::newRow("refused") << 200 << J("{'error':{'code':3,'msg':'Bad password'},'result':null}") << true << 3
                                 << "Bad password" << "" << QStringList() << "{}";
        // A 404 with a JSON body is read like a 200, unlike the 500 row below.
        QTest::newRow("no roles, status 404")
            << 404 << J("{'error':{'code':0},'result':{'userName':'Petr'}}") << true << 0 << "" << "Petr"
            << QStringList() << Js("{'userName':'Petr'}");
        // An empty body or an HTML page completes, but leaves the error code at -1 and the
        // response empty.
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
        // A valid body with status 500 is not read at all.
        QTest::newRow("status 500") << 500 << J("{'error':{'code':0},'result':") + result + "}" << false << -1 << ""
                                    << "" << QStringList() << "";
    }
    void userAuthenticateReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, completed);
        // The content type follows the body's first byte, so the HTML rows are sent as text/html.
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
        // The stored count must match the number of items read.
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
        // The manifest arrives as a JSON string; its decoded text becomes the manifest record, and
        // the whole reply becomes the response.
        QTest::newRow("collection") << 200 << stored << true << 12 << Js("{'manifests':[]}") << QString(stored);
        // For a fetch the response is the whole reply with its CR and LF removed, not only the
        // result member.
        QTest::newRow("lines") << 200 << J("{'error':{'code':0},\r\n'result':{\n'updateCheckNum':4}}") << true
                               << 4 << "" << Js("{'error':{'code':0},'result':{'updateCheckNum':4}}");
        // Without a result the fetch still completes, with check number 0 and an empty manifest.
        QTest::newRow("no result") << 200 << J("{'error':{'code':0}}") << true << 0 << "" << Js("{'error':{'code':0}}");
        // Nothing of the earlier collection is left for a reply that was not read.
        QTest::newRow("empty body") << 200 << QByteArray() << true << 0 << "" << "";
        QTest::newRow("HTML page") << 200 << QByteArray("<html>error</html>") << true << 0 << "" << "";
        // An unreadable manifest or a 503 runs no completion; the collection reads 0 and empty,
        // but the response still holds the earlier reply.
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
        // An object result is stored alone, so its inner error code 5 is what ErrorCode reads.
        QTest::newRow("object") << J("{'result':{'error':{'code':5}}}") << true << Js("{'error':{'code':5}}") << 5;
        // A string result is stored as its plain value without quotes; blank text is kept as is
        // and reads code 0.
        QTest::newRow("text") << J("{'result':'Plain news text'}") << true << "Plain news text" << kRaises;
        QTest::newRow("blank text") << J("{'result':' \\t '}") << true << " \t " << 0;
        // A numeric result keeps the whole reply as the response, so ErrorCode reads the reply's
        // own code 2.
        QTest::newRow("number") << J("{'error':{'code':2,'msg':'No posts'},'result':0}") << true
                                << Js("{'error':{'code':2,'msg':'No posts'},'result':0}") << 2;
        // An empty body completes with an empty response, while a non-object reply runs no
        // completion and stores nothing.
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
        // Both readers must raise for the marked rows; the code reader's message is checked in
        // full.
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
        // Saved rows take their check number from the reply, even when the reply carries a refusal
        // code such as 409.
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
        // A first save records check number 5, which the failing rows must leave unchanged.
        server.Reply("/api", 200, J("{'result':{'updateCheckNum':5,'manifest':'{}'}}"));
        QCOMPARE(collectionexchange::Set(client, "jana", "secret", 5, "updateCheck", "{}"), QString());
        QCOMPARE(client.CurrentCollection().updateCheckNum, 5);

        server.Reply("/api", status, body, body.startsWith('<') ? "text/html" : "application/json");
        QCOMPARE(collectionexchange::Set(client, "jana", "secret", 6, "updateCheck", "{}"), saved ? QString() : kSetFailure);
        // The blocking call must end its exchange before returning, whatever the outcome.
        QVERIFY(!client.IsBusy());
        QTEST(client.CurrentCollection().updateCheckNum, "checkNum");
        if (saved) {
            // Error code and message are only compared after a successful save.
            QTEST(client.ErrorCode(), "errorCode");
            QTEST(client.ErrorMsg(), "errorMsg");
        }
    }

    void collectionSetFailsOnTransportErrors()
    {
        TDlbRestClient client;
        // Connection refused on the dead port must come back as the same failure text as a bad
        // reply.
        client.SetBaseURL(QStringLiteral("http://127.0.0.1:%1/api").arg(DeadPort()));
        QCOMPARE(collectionexchange::Set(client, "u", "p", 1, "updateCheck", "{}"), kSetFailure);
        // An empty base URL is rejected, and the save that follows must still fail with the same
        // text.
        QVERIFY(!client.SetBaseURL(""));
        QCOMPARE(collectionexchange::Set(client, "u", "p", 1, "updateCheck", "{}"), kSetFailure);
        QVERIFY(!client.IsBusy());
    }

    void asyncTransportFailureRunsNoCompletion()
    {
        TScriptedPrompt prompt;
        TDlbRestClient client;
        client.SetBaseURL(QStringLiteral("http://127.0.0.1:%1/api").arg(DeadPort()));
        TCompletion done;
        // One TCompletion collects all three operations, so calls stays 0 only if none of them
        // completes.
        RunAsync(client, [&](TResponseEvent event) { client.userAuthenticate("u", "p", event); }, done);
        RunAsync(client, [&](TResponseEvent event) { client.collectionGet("u", "p", event); }, done);
        RunAsync(client, [&](TResponseEvent event) { client.contentGet("blog_post", 10, "en", event); }, done);
        QCOMPARE(done.calls, 0);
        // The failed sign-in leaves the error code at -1.
        QCOMPARE(client.UserInfo().errorCode, -1);
        // Transport failures of the asynchronous calls show no prompt at all.
        QVERIFY(prompt.Log().isEmpty());
    }

    void errorEscapingACompletionIsReported()
    {
        TScriptedPrompt prompt;
        server.Reply("/api", 200, J("{'result':[]}"));
        TDlbRestClient client;
        client.SetBaseURL(Api());
        QSignalSpy failed(&client, &TDlbRestClient::completionFailed);
        // The completion throws; the client must catch it and report it through completionFailed
        // rather than let it escape the event loop.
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
        // The second sign-in replaces the two roles of the first instead of adding to them, so
        // count and items both read 1.
        QCOMPARE(client.UserInfo().userRoles.count, 1);
        QCOMPARE(client.UserInfo().userRoles.items.size(), 1);
        QCOMPARE(client.UserInfo().userRoles.items[0].name, QString("z"));

        server.Reply("/api", 200, J("{'result':{'updateCheckNum':3,'manifest':'{}'}}"));
        RunAsync(client, [&](TResponseEvent event) { client.collectionGet("B", "pb", event); }, done);
        QCOMPARE(done.calls, 3);
        // ClearSession resets the user, the collection and the stored response together.
        client.ClearSession();
        QCOMPARE(client.UserInfo().userName, QString());
        QCOMPARE(client.UserInfo().userRoles.count, 0);
        QCOMPARE(client.CurrentCollection().updateCheckNum, 0);
        QCOMPARE(client.CurrentCollection().manifest, QString());
        QCOMPARE(client.ResponseString(), QString());
    }

    void replyTypes_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("records"); // see Records(); empty: the reply is unreadable
        const auto user = [](const char* name, const char* body, const char* records) {
            QTest::newRow(name) << "userAuthenticate" << J(body) << QString(records);
        };
        // The error code is read as a 32-bit integer: both INT_MIN here and INT_MAX below are
        // accepted.
        user("user: every member",
             "{'error':{'code':-2147483648,'msg':'m'},'result':{'userId':'7','userName':'Jana','userEmail':'e',"
             "'userRoles':[{'code':'r','nname':'R'}]}}",
             "-2147483648|m|7|Jana|e|r/R");
        // Missing members read as empty and a missing error as code 0; an empty role object still
        // adds one role, shown as "/".
        user("user: missing members", "{'result':{'userRoles':[{}]}}", "0|||||/");
        user("user: null members",
             "{'error':{'code':null,'msg':null},'result':{'userId':null,'userName':null,'userEmail':null,"
             "'userRoles':[{'code':null,'nname':null}]}}",
             "0|||||/");
        // A null error and null roles read as code 0 and no roles at all.
        user("user: null error and roles", "{'error':null,'result':{'userRoles':null}}", "0|||||");
        user("user: largest code", "{'error':{'code':2147483647}}", "2147483647|||||");
        // Any code that is not a whole JSON number in 32-bit range makes the reply unreadable,
        // including 1.0 and 1e2, strings, booleans and values one past either end.
        user("user: code fraction", "{'error':{'code':0.5}}", "");
        user("user: code as text", "{'error':{'code':'0'}}", "");
        user("user: code as text with exponent", "{'error':{'code':' 1e-3 '}}", "");
        user("user: code written as a double", "{'error':{'code':1.0}}", "");
        user("user: code with exponent", "{'error':{'code':1e2}}", "");
        user("user: code boolean", "{'error':{'code':true}}", "");
        user("user: code over 32 bits", "{'error':{'code':2147483648}}", "");
        user("user: code under 32 bits", "{'error':{'code':-2147483649}}", "");
        user("user: code over 64 bits", "{'error':{'code':18446744073709551615}}", "");
        // Members of the wrong JSON type make the whole reply unreadable rather than being
        // skipped.
        user("user: msg number", "{'error':{'code':0,'msg':7}}", "");
        user("user: error text", "{'error':'none'}", "");
        user("user: userName number", "{'result':{'userName':42}}", "");
        user("user: userId boolean", "{'result':{'userId':false}}", "");
        user("user: userEmail object", "{'result':{'userEmail':{}}}", "");
        user("user: roles object", "{'result':{'userRoles':{}}}", "");
        user("user: role name array", "{'result':{'userRoles':[{'code':'r','nname':[]}]}}", "");
        user("user: role code number", "{'result':{'userRoles':[{'code':1}]}}", "");

        // The collection replies of the three calls that read them.
        const QList<std::pair<const char*, QString>> collection{
            {"{'error':{'code':409,'msg':'Stale'},'result':{'updateCheckNum':7,'manifest':'{}'}}", "7|{}"},
            {"{}", "0|"},
            {"{'error':{'code':null,'msg':null},'result':{'updateCheckNum':null,'manifest':null}}", "0|"},
            {"{'result':{'updateCheckNum':'3','manifest':'{}'}}", ""},
            {"{'result':{'updateCheckNum':3.0}}", ""},
            {"{'result':{'updateCheckNum':4294967296}}", ""},
            {"{'result':{'updateCheckNum':3,'manifest':{}}}", ""},
            {"{'result':{'manifest':5}}", ""},
            {"{'error':{'code':'0'},'result':{'updateCheckNum':3}}", ""},
            {"{'error':{'code':0,'msg':7},'result':{'updateCheckNum':3}}", ""},
            {"{'result':[]}", ""},
        };
        // Every body is tried with all three collection calls; addRow puts the operation and the
        // body into the row name.
        for (const char* operation : {"collectionGet", "collectionSetAsync", "collectionGetAsync"})
            for (const auto& [body, records] : collection)
                QTest::addRow("%s: %s", operation, body) << QString(operation) << J(body) << records;

        // A news reply keeps an object "result" as the stored reply: the error
        // readers read it with the same rules.
        const auto news = [](const char* name, const char* body, const char* records) {
            QTest::newRow(name) << "contentGet" << J(body) << QString(records);
        };
        // Here the readers apply to the stored result object, with the rules the sign-in rows
        // show.
        news("news: error read", "{'result':{'error':{'code':5,'msg':'m'}}}", "5|m");
        news("news: null error members", "{'result':{'error':{'code':null,'msg':null}}}", "0|");
        // A text code makes only the code reader raise, and the message is still read.
        news("news: code as text", "{'result':{'error':{'code':'5','msg':'m'}}}", "raises|m");
        news("news: code written as a double", "{'result':{'error':{'code':5.0}}}", "raises|");
        news("news: msg number", "{'result':{'error':{'code':5,'msg':7}}}", "5|raises");
        news("news: error array", "{'result':{'error':[]}}", "raises|raises");
    }
    void replyTypes()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        QFETCH(QString, records);
        server.Reply("/api", 200, body);
        TDlbRestClient client;
        client.SetBaseURL(Api());
        TCompletion done;
        QString raised;
        if (operation == "collectionSetAsync") {
            raised = collectionexchange::Set(client, "u", "p", 1, "updateCheck", "{}");
            // A blocking call returns the failure text exactly when the row's records are empty.
            QCOMPARE(raised, records.isEmpty() ? kSetFailure : QString());
            done.calls += raised.isEmpty() ? 1 : 0;
        } else if (operation == "collectionGetAsync") {
            raised = collectionexchange::Get(client, "u", "p");
            QCOMPARE(raised, records.isEmpty() ? kGetFailure : QString());
            done.calls += raised.isEmpty() ? 1 : 0;
        } else {
            RunAsync(client, [&](TResponseEvent event) {
                if (operation == "userAuthenticate")
                    client.userAuthenticate("u", "p", event);
                else if (operation == "collectionGet")
                    client.collectionGet("u", "p", event);
                else
                    client.contentGet("blog_post", 10, "en", event);
            }, done);
        }
        // An unreadable reply must leave the response empty, not only skip the completion.
        if (records.isEmpty()) {
            // Unreadable: no completion, nothing stored.
            QCOMPARE(done.calls, 0);
            QCOMPARE(client.ResponseString(), QString());
        } else {
            QCOMPARE(done.calls, 1);
            QCOMPARE(Records(operation, client), records);
        }
    }

    // Given its second completion, the sign-in and the fetch tell an answer
    // that is not the service's reply from one that is, and fill nothing in then.
    void notItsReply_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("itsReply");
        for (const char* operation : {"userAuthenticate", "collectionGet"}) {
            // A reply with an error object holding an integer code counts as the service's reply,
            // even when it is a refusal with a null result.
            QTest::addRow("%s: service's reply", operation)
                << operation << 200
                << J("{'error':{'code':0,'msg':''},'result':{'userName':'Jana','updateCheckNum':5,'manifest':'{}'}}") << true;
            QTest::addRow("%s: refusal", operation) << operation << 200 << J("{'error':{'code':3,'msg':'No'},'result':null}")
                                                    << true;
            // HTML, an empty body, a redirect, or a missing or malformed error object all go to
            // the second completion.
            QTest::addRow("%s: HTML page", operation) << operation << 200 << QByteArray("<html>Log in</html>") << false;
            QTest::addRow("%s: empty body", operation) << operation << 200 << QByteArray() << false;
            QTest::addRow("%s: redirect", operation) << operation << 302 << QByteArray("<html>moved</html>") << false;
            QTest::addRow("%s: no error object", operation)
                << operation << 200 << J("{'result':{'userName':'Jana','updateCheckNum':5}}") << false;
            QTest::addRow("%s: error not an object", operation) << operation << 200 << J("{'error':0,'result':{}}") << false;
            QTest::addRow("%s: code as text", operation) << operation << 200 << J("{'error':{'code':'0'},'result':{}}") << false;
            QTest::addRow("%s: JSON array", operation) << operation << 200 << J("[{'error':{'code':0}}]") << false;
        }
        // A wrongly typed member in the result also marks the reply as not the service's.
        QTest::newRow("userAuthenticate: userName a number")
            << "userAuthenticate" << 200 << J("{'error':{'code':0},'result':{'userName':1}}") << false;
        QTest::newRow("collectionGet: manifest an object")
            << "collectionGet" << 200 << J("{'error':{'code':0},'result':{'updateCheckNum':5,'manifest':{}}}") << false;
    }
    void notItsReply()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, itsReply);
        // The 302 row sends the client to a login page that answers HTML.
        if (status == 302)
            server.Redirect("/api", server.Url("/login"), status);
        else
            server.Reply("/api", status, body, body.startsWith('<') ? "text/html" : "application/json");
        server.Reply("/login", 200, "<html>Log in</html>", "text/html");
        TDlbRestClient client;
        client.SetBaseURL(Api());
        int read = 0, foreign = 0;
        if (operation == "userAuthenticate")
            client.userAuthenticate("u", "p", [&] { ++read; }, [&] { ++foreign; });
        else
            client.collectionGet("u", "p", [&] { ++read; }, [&] { ++foreign; });
        QTRY_VERIFY(!client.IsBusy());
        // Exactly one of the two completions must run for every row.
        QTRY_COMPARE(read + foreign, 1);
        QCOMPARE(read, itsReply ? 1 : 0);
        if (itsReply)
            return;
        // After such a reply the sign-in leaves error code -1 and the fetch leaves 0, with no
        // user, collection or response stored.
        QCOMPARE(client.UserInfo().errorCode, operation == "userAuthenticate" ? -1 : 0);
        QCOMPARE(client.UserInfo().userName, QString());
        QCOMPARE(client.CurrentCollection().updateCheckNum, 0);
        QCOMPARE(client.ResponseString(), QString());
    }

    void signInCancelled()
    {
        // Cancelled, the sign-in runs no completion, also when its reply comes later.
        auto hold = std::make_shared<THold>();
        // Counts requests that reach the server, so the cancel happens while the request is known
        // to be held there.
        auto arrived = std::make_shared<std::atomic<int>>(0);
        const TTestServer::Handler held = Holding(hold, [](const httplib::Request&) { return true; },
                                                  J("{'error':{'code':0},'result':{'userName':'Jana'}}"));
        server.Handle("/api", [held, arrived](const httplib::Request& req, httplib::Response& res) {
            ++*arrived;
            held(req, res);
        });
        TDlbRestClient client;
        client.SetBaseURL(Api());
        int calls = 0;
        client.userAuthenticate("u", "p", [&] { ++calls; }, [&] { ++calls; });
        QTRY_COMPARE(int(*arrived), 1); // the request is at the service
        QVERIFY(client.IsAuthenticating());
        // Cancelling must clear IsAuthenticating at once, before the held reply arrives.
        client.CancelSignIn();
        QVERIFY(!client.IsAuthenticating());
        hold->released = true;
        QTRY_COMPARE(int(hold->answered), 1);
        // Waiting until the client is idle makes sure the late reply was processed and then
        // dropped, not merely delayed.
        QTRY_VERIFY(!client.IsBusy()); // whatever the client was to do with the exchange is done
        QCOMPARE(calls, 0);
        QCOMPARE(client.UserInfo().userName, QString());
    }

    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherOrigin"); // to another port, else to another path of the same server
        QTest::addColumn<bool>("followed");
        // Only 307 and 308 to the same origin are followed; 301 to 303 are not followed, nor is
        // any redirect to another port.
        QTest::newRow("307 to another port") << 307 << true << false;
        QTest::newRow("308 to another port") << 308 << true << false;
        QTest::newRow("301 same origin") << 301 << false << false;
        QTest::newRow("302 same origin") << 302 << false << false;
        QTest::newRow("303 same origin") << 303 << false << false;
        QTest::newRow("307 same origin") << 307 << false << true;
        QTest::newRow("308 same origin") << 308 << false << true;
    }
    void redirects()
    {
        QFETCH(int, status);
        QFETCH(bool, otherOrigin);
        QFETCH(bool, followed);
        TTestServer other;
        TTestServer& target = otherOrigin ? other : server;
        target.Reply("/moved", 200, J("{'error':{'code':0},'result':{'userName':'Jana'}}"));
        server.Redirect("/api", target.Url("/moved"), status);
        // Clearing the log keeps requests from earlier tests out of the method check below.
        server.ClearLog();
        TDlbRestClient client;
        client.SetBaseURL(Api());
        TCompletion done;
        RunAsync(client, [&](TResponseEvent event) { client.userAuthenticate("jana", kPassword, event); }, done);

        // A redirect that is not followed is a reply like any other, with no JSON in it.
        QCOMPARE(done.calls, 1);
        QCOMPARE(client.UserInfo().userName, followed ? QString("Jana") : QString());
        QCOMPARE(client.UserInfo().errorCode, followed ? 0 : -1);
        // The moved path is only asked when the redirect is followed.
        QCOMPARE(target.Hits("/moved"), followed ? 1 : 0);
        // Nothing, the password least of all, goes to another origin.
        QCOMPARE(other.Requests().size(), 0);
        // No request may turn the POST into a GET, the redirected one included.
        for (const TRecordedRequest& request : server.Requests())
            QCOMPARE(request.method, QString("POST"));
        if (followed) {
            const TRecordedRequest sent = server.LastRequest("/moved");
            // A followed redirect sends the same form again, password included.
            QCOMPARE(sent.body, server.LastRequest("/api").body);
            QCOMPARE(sent.params.value("password"), kPassword);
        }
    }

    void collectionGetAsyncOutcomes_data()
    {
        QTest::addColumn<int>("status"); // 0: nothing listens
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("read");
        const QByteArray refused = J("{'error':{'code':7,'msg':'No'},'result':{'updateCheckNum':12,'manifest':'{}'}}");
        // The fetch reads the collection as long as the reply is a readable object, whatever its
        // error code says.
        QTest::newRow("collection, whatever the error says") << 200 << refused << true;
        QTest::newRow("empty body") << 200 << QByteArray() << false;
        QTest::newRow("HTML page") << 200 << QByteArray("<html>error</html>") << false;
        QTest::newRow("not an object") << 200 << J("[{'result':{}}]") << false;
        QTest::newRow("unreadable") << 200 << J("{'result':{'updateCheckNum':12,'manifest':{}}}") << false;
        QTest::newRow("status 500") << 500 << refused << false;
        // Status 0 stands for pointing the client at a port where nothing listens.
        QTest::newRow("no server") << 0 << QByteArray() << false;
    }
    void collectionGetAsyncOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, read);
        TDlbRestClient client;
        client.SetBaseURL(Api());
        server.Reply("/api", 200, kEarlierCollection);
        // The earlier fetch stores check number 99 and its reply, which every failure row must
        // keep.
        QCOMPARE(collectionexchange::Get(client, "a", "b"), QString());
        QCOMPARE(client.CurrentCollection().updateCheckNum, 99);

        if (status == 0)
            client.SetBaseURL(QStringLiteral("http://127.0.0.1:%1/api").arg(DeadPort()));
        else
            server.Reply("/api", status, body, body.startsWith('<') ? "text/html" : "application/json");
        const QString raised = collectionexchange::Get(client, "c", "d");
        QVERIFY(!client.IsBusy());
        QCOMPARE(raised, read ? QString() : kGetFailure);
        // A failure leaves the records as they were.
        QCOMPARE(client.CurrentCollection().updateCheckNum, read ? 12 : 99);
        // On success the body is stored as sent, which these rows allow because their bodies
        // contain no line breaks.
        QCOMPARE(client.ResponseString(), QString(read ? body : kEarlierCollection));
        if (read)
            QCOMPARE(client.ErrorCode(), 7);
    }

    void signInIsNotHeldBehindNews()
    {
        const auto hold = std::make_shared<THold>();
        // The guard releases the held news request on every exit, so a failed check does not keep
        // the server's thread held.
        const auto release = qScopeGuard([&] { hold->released = true; });
        server.Handle("/api", Holding(hold,
                                      [](const httplib::Request& req) { return req.get_param_value("request") == "contentGet"; },
                                      J("{'error':{'code':0},'result':{'userName':'Jana'}}")));
        server.ClearLog();
        TDlbRestClient client;
        client.SetBaseURL(Api());
        QStringList events;
        client.contentGet("blog_post", 10, "en", [&] { events << "news"; });
        // The sign-in is sent only once the news request has reached the server, so it overlaps a
        // pending exchange.
        QTRY_COMPARE(server.Hits("/api"), 1);
        client.userAuthenticate("jana", "secret", [&] { events << "signed in"; });
        // Signed in while the news reply is still held.
        QTRY_COMPARE(events, QStringList{"signed in"});
        QCOMPARE(client.UserInfo().userName, QString("Jana"));
        // Still busy because the news exchange is held.
        QVERIFY(client.IsBusy());
        hold->released = true;
        // The news completion runs only after release, after the sign-in's.
        QTRY_COMPARE(events, (QStringList{"signed in", "news"}));
        QVERIFY(!client.IsBusy());
    }

    void sameOperationAgainDropsTheEarlier()
    {
        const auto hold = std::make_shared<THold>();
        const auto release = qScopeGuard([&] { hold->released = true; });
        // The first request is held, later ones are answered at once.
        auto first = std::make_shared<std::atomic<bool>>(true);
        // exchange(false) returns true only on the first call, so only the first request is held.
        server.Handle("/api", Holding(hold, [first](const httplib::Request&) { return first->exchange(false); },
                                      J("{'result':{'updateCheckNum':2,'manifest':'{}'}}")));
        server.ClearLog();
        TDlbRestClient client;
        client.SetBaseURL(Api());
        QSignalSpy ended(&client, &TDlbRestClient::exchangeEnded);
        QStringList events;
        client.collectionGet("u", "p", [&] { events << "first"; });
        QTRY_COMPARE(server.Hits("/api"), 1);
        client.collectionGet("u", "p", [&] { events << "second"; });
        // The second fetch completes while the first is still held; the first is dropped and never
        // completes.
        QTRY_COMPARE(events, QStringList{"second"});
        // The first exchange is over, though the server still holds its reply.
        QVERIFY(!client.IsBusy());
        // One signal for the dropped exchange and one for the second.
        QCOMPARE(ended.count(), 2);
        hold->released = true;
        // Both replies have gone out, including the held one.
        QTRY_COMPARE(hold->answered.load(), 2);
        // The first request's reply has gone out: it runs no completion.
        client.collectionGet("u", "p", [&] { events << "third"; });
        QTRY_COMPARE(events, (QStringList{"second", "third"}));
        // Three requests reached the server, yet the dropped first still did not complete.
        QCOMPARE(server.Hits("/api"), 3);
    }

    void newsComeWhileTheSaveWaits()
    {
        server.Handle("/api", [](const httplib::Request& req, httplib::Response& res) {
            // Only the save waits 400 ms, so a news request sent 50 ms later can overtake it.
            if (req.get_param_value("request") == "collectionSet")
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            res.set_content(J("{'result':{'updateCheckNum':1}}").toStdString(), "application/json");
        });
        TDlbRestClient client;
        client.SetBaseURL(Api());
        QSignalSpy ended(&client, &TDlbRestClient::exchangeEnded);
        QStringList events;
        client.collectionSetAsync("u", "p", 1, "updateCheck", "{}", [&](const QString& failure) {
            // An empty failure text gives the plain event "saved".
            events << "saved" + failure;
        });
        QTimer::singleShot(50, &client, [&] { client.contentGet("blog_post", 10, "en", [&] { events << "news"; }); });
        // The news exchange goes out and ends while the save waits for its reply.
        QTRY_COMPARE(events, QStringList{"news"});
        QTRY_COMPARE(events, (QStringList{"news", "saved"}));
        // One exchangeEnded signal for each of the two exchanges.
        QCOMPARE(ended.count(), 2);
        // The save's reply check number 1 ends in the collection record.
        QCOMPARE(client.CurrentCollection().updateCheckNum, 1);
    }

    void normalizeResponseString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("CR LF") << "{\r\n\"a\": 1\r\n}" << "{\"a\": 1}";
        QTest::newRow("LF") << "{\n\"a\":\n1}\n" << "{\"a\":1}";
        // Only CR LF pairs and LF are removed, while a lone CR stays: "a\rb\r\r\nc" drops the \r\n
        // pair and gives "a\rb\rc".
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
