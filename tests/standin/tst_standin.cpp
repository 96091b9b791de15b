// dalibra-standin over real HTTP: the reply shapes the reader reads, sign-in,
// the collection's update check number, per-user isolation, news selection,
// add-user, password storage, hostile input and slow clients.
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <boost/json.hpp>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace json = boost::json;

namespace {

using testmain::StandinBin;

// The one endpoint path; the raw request heads and the start-up line that StartServer matches use
// the same path.
const char* const kPath = "/apis/iiif/index.php";
const char* const kSamplesBase = "http://samples.test/base"; // given without the trailing slash
// Every Call sends its fields as this form type.
const char* const kFormType = "application/x-www-form-urlencoded";

using TFields = QList<QPair<QByteArray, QByteArray>>;

// Status 0 means that no reply arrived; raw keeps the body bytes, and body is that text as parsed,
// which the checks test for its type before use.
struct TReply {
    int status = 0;
    QByteArray raw;
    json::value body;
};

// An exit code of -1 marks a process that did not exit normally.
struct TRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// httplib takes std::string bodies.
std::string S(const QByteArray& b)
{
    return b.toStdString();
}

// Non-throwing member access, so that a wrong reply fails one check instead of
// ending the run with an exception.
const json::value& M(const json::value& v, std::string_view key)
{
    // A static null value, so a missing member still yields a reference that stays valid after the
    // call.
    static const json::value none;
    const json::object* o = v.if_object();
    const json::value* m = o ? o->if_contains(key) : nullptr;
    return m ? *m : none;
}
// A non-string gives a marker text rather than an empty one, so it cannot pass a comparison with
// an expected empty value; the size is passed so that embedded zero bytes are kept.
QByteArray Text(const json::value& v)
{
    const json::string* s = v.if_string();
    return s ? QByteArray(s->data(), qsizetype(s->size())) : QByteArray("<not a string>");
}
QByteArray Text(const json::value& v, std::string_view key)
{
    return Text(M(v, key));
}
// A missing or non-integer member gives the lowest qint64, which no expected code or number
// equals.
qint64 Int(const json::value& v, std::string_view key)
{
    const json::value& m = M(v, key);
    return m.is_int64() ? m.get_int64() : std::numeric_limits<qint64>::min();
}
// A non-array gives an empty static array, so loops over it run zero times and the size checks
// fail.
const json::array& Array(const json::value& v)
{
    static const json::array none;
    return v.is_array() ? v.get_array() : none;
}

// Starts the server and waits for its "listening on" line; returns the port or 0.
int StartServer(QProcess& p, const QStringList& args)
{
    // The server is started with port 0 and so reports the port it chose on its first line.
    p.start(StandinBin(), args);
    if (!p.waitForStarted(10000))
        return 0;
    // Anchored at the start of the output; the captured group is the port number.
    static const QRegularExpression line(
        QStringLiteral("^dalibra-standin listening on http://127\\.0\\.0\\.1:(\\d+)/apis/iiif/index\\.php\\n"));
    QByteArray out;
    // Reads until the first newline arrives, or until 15 s pass with no output.
    while (!out.contains('\n') && p.waitForReadyRead(15000))
        out += p.readAllStandardOutput();
    const auto m = line.match(QString::fromUtf8(out));
    // 0 when the first line is anything else, such as an error message; callers print the standard
    // error in that case.
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Runs the program to completion; the given input is written to standard input, and the channel is
// then closed so that a read from it sees end of file.
TRun RunCli(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(StandinBin(), args);
    p.waitForStarted(10000);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    // -1 when the process crashed instead of exiting.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// A raw client connection on 127.0.0.1, closed when it goes.
class TRawClient {
public:
    // Connects to the loopback address; a failed socket or connect leaves the descriptor at -1 so
    // that Connected reports false.
    explicit TRawClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TRawClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Copies are deleted, since two copies would both close the same descriptor.
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // Sends what the socket takes now; false once the server has closed the connection.
    bool Send(const QByteArray& bytes)
    {
        // MSG_DONTWAIT keeps a full send buffer from blocking the test, and MSG_NOSIGNAL makes a
        // closed peer give an error instead of SIGPIPE; a full buffer (EAGAIN) still counts as
        // open.
        const ssize_t n = ::send(fd_, bytes.constData(), std::size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // Waits up to `ms` for the server to close the connection, reading away
    // what it answers; true once it has.
    bool ClosedWithin(int ms)
    {
        // POLLIN is reported both when data arrives and when the peer closes; a timeout or a poll
        // error gives false.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buffer[4096];
        // Drains everything readable: a zero-byte read means the peer closed; EAGAIN means it is
        // drained but still open; any other error, such as a reset, counts as closed.
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n == 0)
                return true;
            if (n < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }

private:
    int fd_ = -1;
};

// Sends `start`, then `more` every 50 ms until the server closes the
// connection; the milliseconds from the connection to the close, or -1 when
// it is still open after `limitMs`.
qint64 MsUntilClosed(int port, const QByteArray& start, const QByteArray& more, int limitMs)
{
    // The timer starts before the connection, so the measured time includes connecting.
    QElapsedTimer took;
    took.start();
    TRawClient client(port);
    if (!client.Connected() || !client.Send(start))
        return -1;
    // Each round waits up to 50 ms for a close and then sends more; a failed send also counts as
    // the server having closed.
    while (took.elapsed() < limitMs) {
        if (client.ClosedWithin(50) || !client.Send(more))
            return took.elapsed();
    }
    return -1;
}

// The head stops inside a header value, so the server is still waiting for the end of the head;
// each trickled byte lengthens that value.
const char* const kSlowHead = "POST /apis/iiif/index.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
// The head is complete and declares a body of 1,000,000 bytes, of which only a few are sent, so
// the server waits on the body.
const char* const kEndlessBodyHead = "POST /apis/iiif/index.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000000\r\n\r\n"
                                     "request=contentGet&contentType=";

// Percent-encodes each name and value and joins the pairs with '&'; a name "a b" with the value
// "x&y" becomes "a%20b=x%26y".
QByteArray FormBody(const TFields& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(QString::fromUtf8(name)) + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    }
    return body;
}

} // namespace

// Drives one shared server process over HTTP for most tests; extra processes are started only for
// deadlines, signals and refused command lines.
class TestStandin : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // The shared server, started once in initTestCase and stopped in cleanupTestCase; its data
    // file lives in dir.
    QProcess server;
    QString dataFile;
    // Stays 0 until the server reports its port.
    int port = 0;

    // chunked: the body is sent in chunks, without a Content-Length.
    TReply Raw(const QByteArray& body, const char* contentType, const char* method = "POST", bool chunked = false)
    {
        // A new client per call, with a 30 s read timeout so that slow replies such as the 4 MB
        // bodies are still awaited.
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30, 0);
        const QByteArray m(method);
        // httplib calls this with the offset reached so far; it writes up to 64 KiB per call and
        // marks the body done when nothing is left, which sends it chunked without a
        // Content-Length.
        const auto inChunks = [&body](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t left = std::size_t(body.size()) - offset;
            if (left == 0)
                sink.done();
            return left == 0 || sink.write(body.constData() + offset, std::min<std::size_t>(left, 65536));
        };
        // GET sends no body; PUT and both POST forms send the body with the given content type.
        const auto res = m == "GET"   ? client.Get(kPath)
                         : m == "PUT" ? client.Put(kPath, S(body), contentType)
                         : chunked    ? client.Post(kPath, inChunks, contentType)
                                      : client.Post(kPath, S(body), contentType);
        TReply r;
        // No reply at all, such as a refused connection, leaves status 0 and a null body.
        if (!res)
            return r;
        r.status = res->status;
        r.raw = QByteArray::fromStdString(res->body);
        json::error_code ec;
        // Parsing with an error code keeps a body that is not JSON from throwing; the checks then
        // see a non-object.
        r.body = json::parse(res->body, ec);
        return r;
    }
    TReply Call(const TFields& fields) { return Raw(FormBody(fields), kFormType); }

    // Checks the envelope {"error":{"code":int,"msg":string},"result":...} and the code.
    static bool Envelope(const TReply& r, int code, json::value& result)
    {
        if (r.status != 200 || !r.body.is_object())
            return false;
        const json::object& o = r.body.get_object();
        if (o.size() != 2 || o.begin()->key() != "error" || std::next(o.begin())->key() != "result")
            return false;
        const json::value& error = M(r.body, "error");
        if (!error.is_object() || error.get_object().size() != 2 || !M(error, "code").is_int64()
            || !M(error, "msg").is_string())
            return false;
        if (Int(error, "code") != code || (code != 0 && Text(error, "msg").isEmpty()))
            return false;
        result = M(r.body, "result");
        return true;
    }

    TReply SignIn(const QByteArray& user, const QByteArray& password)
    {
        return Call({{"request", "userAuthenticate"}, {"userName", user}, {"password", password}});
    }
    TReply Get(const QByteArray& user, const QByteArray& password)
    {
        return Call({{"request", "collectionGet"}, {"userName", user}, {"password", password}});
    }
    // The update mode defaults to the one the service accepts; collectionSetRefused passes another
    // to get it refused.
    TReply Set(const QByteArray& user, const QByteArray& password, const QByteArray& num, const QByteArray& document,
               const QByteArray& mode = "updateCheck")
    {
        return Call({{"request", "collectionSet"},
                     {"userName", user},
                     {"password", password},
                     {"updateCheckNum", num},
                     {"updateMode", mode},
                     {"manifest", document}});
    }

    // The stored collection of a user: {updateCheckNum, manifest}; fails the test otherwise.
    bool Stored(const QByteArray& user, const QByteArray& password, int& num, QByteArray& document)
    {
        json::value result;
        if (!Envelope(Get(user, password), 0, result) || !result.is_object())
            return false;
        const json::object& o = result.get_object();
        if (o.size() != 2 || !M(result, "updateCheckNum").is_int64() || !M(result, "manifest").is_string())
            return false;
        num = int(Int(result, "updateCheckNum"));
        document = Text(result, "manifest");
        return true;
    }

    // Runs the add-user command on the same data file while the shared server is running, and
    // returns its exit code.
    int AddUser(const QStringList& args, const QByteArray& input = {})
    {
        return RunCli(QStringList{"add-user", "--data", dataFile} + args, input).exitCode;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(StandinBin()).isExecutable());
        QVERIFY(dir.isValid());
        dataFile = dir.filePath("dalibra.sqlite3");
        // The failure message is the server's standard error.
        port = StartServer(server, {"--port", "0", "--data", dataFile, "--samples-base", kSamplesBase});
        QVERIFY2(port > 0, server.readAllStandardError().constData());
        // dave: a user with a saved collection, for the refused saves.
        QCOMPARE(AddUser({"dave", "dave pass"}), 0);
        json::value result;
        QVERIFY(Envelope(Set("dave", "dave pass", "1", "{\"manifests\":[],\"keep\":true}"), 0, result));
        // A user of its own for the size limit, so the padded saves there do not move other users'
        // numbers.
        QCOMPARE(AddUser({"lena", "lena-pass"}), 0); // for the size limit
    }

    // terminate sends SIGTERM; the server must end normally with code 0, which stopsOnSignal also
    // checks on separate processes.
    void cleanupTestCase()
    {
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
    }

    // Only the exact demo pair signs in; every refused row expects code 3, including changed case,
    // a leading space, empty fields and SQL-like text.
    void signIn_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("code");
        QTest::newRow("demo account") << QByteArray("demo") << QByteArray("demo") << 0;
        QTest::newRow("wrong password") << QByteArray("demo") << QByteArray("Demo") << 3;
        QTest::newRow("password not trimmed") << QByteArray("demo") << QByteArray(" demo") << 3;
        QTest::newRow("user name is case-sensitive") << QByteArray("DEMO") << QByteArray("demo") << 3;
        QTest::newRow("unknown user") << QByteArray("nobody") << QByteArray("demo") << 3;
        QTest::newRow("empty fields") << QByteArray() << QByteArray() << 3;
        QTest::newRow("SQL in both fields") << QByteArray("demo' OR '1'='1' --") << QByteArray("' OR 1=1 --") << 3;
    }
    // A refused sign-in must return an empty object; a successful one must return non-empty
    // userId, userName and userEmail strings and at least one role, each with code and nname
    // strings.
    void signIn()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, password);
        QFETCH(int, code);
        json::value result;
        QVERIFY(Envelope(SignIn(user, password), code, result));
        QVERIFY(result.is_object());
        if (code != 0) {
            QVERIFY(result.get_object().empty());
            return;
        }
        for (const char* name : {"userId", "userName", "userEmail"})
            QVERIFY2(M(result, name).is_string() && !Text(result, name).isEmpty(), name);
        QCOMPARE(Text(result, "userName"), QByteArray("Demo Reader"));
        QVERIFY(M(result, "userRoles").is_array() && !Array(M(result, "userRoles")).empty());
        for (const json::value& role : Array(M(result, "userRoles")))
            QVERIFY(M(role, "code").is_string() && M(role, "nname").is_string());
    }

    // The demo user's collection is stored at number 1 with two entries.
    void demoCollection()
    {
        int num = -1;
        QByteArray document;
        QVERIFY(Stored("demo", "demo", num, document));
        QCOMPARE(num, 1);
        json::error_code ec;
        const json::value doc = json::parse(S(document), ec);
        QVERIFY(!ec && doc.is_object());
        const json::array& entries = Array(M(doc, "manifests"));
        QCOMPARE(entries.size(), std::size_t(2));
        for (const json::value& e : entries) {
            QVERIFY(e.is_object());
            const json::object& o = e.get_object();
            QCOMPARE(o.size(), std::size_t(4));
            // The object keeps its members in the order of the text, so this checks that each
            // entry lists exactly these four non-empty strings in this order.
            const char* order[] = {"@id", "label", "license", "description"};
            auto it = o.begin();
            for (const char* name : order) {
                QCOMPARE(QByteArray(it->key().data(), qsizetype(it->key().size())), QByteArray(name));
                QVERIFY(it->value().is_string() && !it->value().as_string().empty());
                ++it;
            }
            QVERIFY(Text(e, "@id").startsWith(QByteArray(kSamplesBase) + "/sample-"));
        }
    }

    void updateCheckNumber()
    {
        // A user who has never saved gets number 0 and an empty manifest text.
        QCOMPARE(AddUser({"carol", "carol-pass"}), 0);
        int num = -1;
        QByteArray stored = "not read";
        QVERIFY(Stored("carol", "carol-pass", num, stored));
        QCOMPARE(num, 0); // never saved: number 0 and an empty document
        QCOMPARE(stored, QByteArray());

        // Stored unchanged: spacing, member order, escapes and UTF-8 all kept.
        const QByteArray first = "{ \"z\" : 1,\n \"manifests\" : [ {\"@id\":\"http://samples.test/base/sample-book.json\","
                                 "\"label\":\"Kniha \\u010d. 1 \xe2\x80\x93 p\xc5\x99\xc3\xadli\xc5\xa1\","
                                 "\"license\":\"\",\"description\":\"a\\tb & c=d+e %41\"} ] , \"a\":[] }";
        json::value result;
        QVERIFY(Envelope(Set("carol", "carol-pass", "1", first), 0, result));
        QCOMPARE(Int(result, "updateCheckNum"), 1);
        // An accepted save answers with the new number and the stored text byte for byte.
        QCOMPARE(Text(result, "manifest"), first);

        // Stale or skipped numbers are refused; the reply carries what is stored.
        const QByteArray other = "{\"manifests\":[]}";
        // Only the stored number plus one (here 2) is accepted; the same number, a lower one, a
        // skipped one, a negative one and the largest 32-bit value all get code 4 together with
        // the stored number 1 and the stored text.
        for (const QByteArray sent : {"1", "0", "3", "-1", "2147483647"}) {
            QVERIFY2(Envelope(Set("carol", "carol-pass", sent, other), 4, result), sent.constData());
            QCOMPARE(Int(result, "updateCheckNum"), 1);
            QCOMPARE(Text(result, "manifest"), first);
        }
        QVERIFY(Stored("carol", "carol-pass", num, stored));
        QCOMPARE(num, 1);
        QCOMPARE(stored, first);

        QVERIFY(Envelope(Set("carol", "carol-pass", "2", other), 0, result));
        QVERIFY(Stored("carol", "carol-pass", num, stored));
        QCOMPARE(num, 2);
        QCOMPARE(stored, other);

        // Devices saving at the same moment with the same next number: one wins.
        std::vector<TReply> replies(4);
        std::vector<std::thread> devices;
        for (std::size_t i = 0; i < replies.size(); ++i)
            devices.emplace_back([&, i] {
                replies[i] = Set("carol", "carol-pass", "3", "{\"manifests\":[],\"device\":" + QByteArray::number(int(i)) + "}");
            });
        for (std::thread& t : devices)
            t.join();
        // The winners' documents are joined; the stored document can equal the result only if
        // exactly one save won, and every loser must get code 4 with the winner's number 3.
        QByteArray winner;
        for (const TReply& r : replies) {
            if (Envelope(r, 0, result))
                winner += Text(result, "manifest");
            else
                QVERIFY(Envelope(r, 4, result) && Int(result, "updateCheckNum") == 3);
        }
        QVERIFY(Stored("carol", "carol-pass", num, stored));
        QCOMPARE(num, 3);
        QCOMPARE(stored, winner);
    }

    // A collection the size a reader builds up over years, in the layout it saves:
    // far beyond the 8 KiB an HTTP library may allow a URL-encoded form.
    void largeCollection()
    {
        QCOMPARE(AddUser({"kate", "kate-pass"}), 0);
        QByteArray doc = "{\n  \"manifests\": [";
        // 2000 entries of more than 200 bytes each, with characters that need percent-encoding,
        // give a document of more than 400,000 bytes.
        for (int i = 0; i < 2000; ++i) {
            const QByteArray n = QByteArray::number(i).rightJustified(5, '0');
            doc += QByteArray(i ? "," : "") + "\n    {\"@id\": \"https://iiif.samples.test/archive/fond-"
                 + QByteArray::number(i % 37) + "/item-" + n + "/manifest.json\", \"label\": \"Kniha \xc4\x8d. " + n
                 + " \xe2\x80\x93 mapy & pl\xc3\xa1ny\", \"license\": \"https://creativecommons.org/licenses/by-nc/4.0/\", "
                   "\"description\": \"Vol. " + n + ", 100% scans; \\\"a+b=c\\\"\"}";
        }
        doc += "\n  ]\n}\n";
        QVERIFY(doc.size() > 2000 * 200);

        json::value result;
        // The save is accepted at number 1 and echoed back unchanged.
        QVERIFY(Envelope(Set("kate", "kate-pass", "1", doc), 0, result));
        QCOMPARE(Int(result, "updateCheckNum"), 1);
        QVERIFY(Text(result, "manifest") == doc);
        int num = -1;
        QByteArray stored;
        QVERIFY(Stored("kate", "kate-pass", num, stored));
        QCOMPARE(num, 1);
        QVERIFY(stored == doc); // not QCOMPARE: a failure would print 400 KB
    }

    // The service takes bodies up to 4 MB; its answer to a bigger one is still its JSON envelope.
    void bodySizeLimit_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("status");
        // 4 MiB, that is 4,194,304 bytes of form body; one byte more must give 413, with a
        // Content-Length or sent in chunks alike.
        constexpr int limit = 4 * 1024 * 1024;
        QTest::newRow("at the limit") << QByteArray("POST") << false << limit << 200;
        QTest::newRow("one byte over") << QByteArray("POST") << false << limit + 1 << 413;
        QTest::newRow("chunked, at the limit") << QByteArray("POST") << true << limit << 200;
        QTest::newRow("chunked, one byte over") << QByteArray("POST") << true << limit + 1 << 413;
        // A PUT is refused with 405 for its method, even though its body is larger than 8 KiB.
        QTest::newRow("PUT of a form over 8 KiB") << QByteArray("PUT") << false << 20000 << 405;
    }
    void bodySizeLimit()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, chunked);
        QFETCH(int, size);
        QFETCH(int, status);
        int before = -1;
        QByteArray stored;
        // The number before the request, so the test can tell whether the save went through.
        QVERIFY(Stored("lena", "lena-pass", before, stored));

        // A collection save padded to exactly `size` bytes of form body.
        TFields fields{{"request", "collectionSet"},
                       {"userName", "lena"},
                       {"password", "lena-pass"},
                       {"updateCheckNum", QByteArray::number(before + 1)},
                       {"updateMode", "updateCheck"},
                       {"manifest", "{\"manifests\":[],\"pad\":\"\"}"}};
        // 'a' needs no percent-encoding, so inserting k of them makes the encoded body exactly k
        // bytes longer.
        const qsizetype padding = size - FormBody(fields).size();
        QVERIFY(padding > 0);
        // Inserted before the last two characters, the closing quote and brace, so the manifest
        // text "pad":""} becomes "pad":"aaa…"} and stays valid JSON.
        fields.last().second.insert(fields.last().second.size() - 2, QByteArray(padding, 'a'));
        const QByteArray body = FormBody(fields);
        QCOMPARE(body.size(), qsizetype(size));

        const TReply r = Raw(body, kFormType, method.constData(), chunked);
        QCOMPARE(r.status, status);
        // An accepted body gives code 0 and a refused one (413 or 405) gives code 1, each still in
        // a JSON envelope.
        QCOMPARE(Int(M(r.body, "error"), "code"), status == 200 ? 0 : 1);
        int after = -1;
        QVERIFY(Stored("lena", "lena-pass", after, stored));
        // The number moves on only for an accepted body.
        QCOMPARE(after, status == 200 ? before + 1 : before);
    }

    // Each row saves against the user who holds a collection at number 1, so 2 would be the valid
    // next number; the expected codes are 3 for the wrong password, 5 for another update mode, 6
    // for a document that is not an object with a manifests array, and 1 for a number that is
    // missing or not decimal.
    void collectionSetRefused_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("num");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("code");
        const QByteArray doc = "{\"manifests\":[]}";
        QTest::newRow("wrong password") << QByteArray("wrong") << QByteArray("2") << QByteArray("updateCheck") << doc << 3;
        QTest::newRow("other update mode") << QByteArray("dave pass") << QByteArray("2") << QByteArray("overwrite") << doc << 5;
        QTest::newRow("document not JSON") << QByteArray("dave pass") << QByteArray("2") << QByteArray("updateCheck")
                                           << QByteArray("{\"manifests\":[") << 6;
        QTest::newRow("document an array") << QByteArray("dave pass") << QByteArray("2") << QByteArray("updateCheck")
                                           << QByteArray("[]") << 6;
        QTest::newRow("manifests not an array") << QByteArray("dave pass") << QByteArray("2") << QByteArray("updateCheck")
                                                << QByteArray("{\"manifests\":{}}") << 6;
        QTest::newRow("number not decimal") << QByteArray("dave pass") << QByteArray("2.0") << QByteArray("updateCheck") << doc << 1;
        QTest::newRow("number missing") << QByteArray("dave pass") << QByteArray() << QByteArray("updateCheck") << doc << 1;
    }
    // Whatever the reason for the refusal, the stored collection stays at number 1 with its "keep"
    // member.
    void collectionSetRefused()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, num);
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, document);
        QFETCH(int, code);
        json::value result;
        QVERIFY(Envelope(Set("dave", password, num, document, mode), code, result));
        QVERIFY(result.is_object());
        int storedNum = -1;
        QByteArray stored;
        QVERIFY(Stored("dave", "dave pass", storedNum, stored));
        QCOMPARE(storedNum, 1);
        QCOMPARE(stored, QByteArray("{\"manifests\":[],\"keep\":true}"));
        if (code == 3)
            QVERIFY(result.get_object().empty()); // nothing of the collection without the password
    }

    // A new user starts empty; naming the demo user with that new user's password reads nothing
    // and writes nothing, and the new user's own save leaves the demo collection as it was.
    void otherUserCannotSeeCollection()
    {
        int demoNum = -1;
        QByteArray demoDoc;
        QVERIFY(Stored("demo", "demo", demoNum, demoDoc));
        QCOMPARE(AddUser({"erin", "erin-pass"}), 0);

        int num = -1;
        QByteArray doc = "not read";
        QVERIFY(Stored("erin", "erin-pass", num, doc));
        QCOMPARE(num, 0);
        QCOMPARE(doc, QByteArray());

        // Naming the demo user with erin's password reads and writes nothing.
        json::value result;
        QVERIFY(Envelope(Get("demo", "erin-pass"), 3, result));
        QVERIFY(result.is_object() && result.get_object().empty());
        QVERIFY(Envelope(Set("demo", "erin-pass", QByteArray::number(demoNum + 1), "{\"manifests\":[]}"), 3, result));

        QVERIFY(Envelope(Set("erin", "erin-pass", "1", "{\"manifests\":[]}"), 0, result));
        QVERIFY(Stored("demo", "demo", num, doc));
        QCOMPARE(num, demoNum);
        QCOMPARE(doc, demoDoc);
    }

    // Expected titles in the order the service lists them; with no language given, posts of both
    // languages come together and the Czech one is second.
    void news_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("titles");
        const QStringList en{"Welcome to Dalibra", "A sample book to try", "Maps in the collection",
                             "Letters from the archive"};
        const QString cs = QString::fromUtf8("V\xc3\xadtejte v Dalib\xc5\x99\x65");
        QTest::newRow("english, newest first") << QByteArray("blog_post") << QByteArray("10") << QByteArray("en") << 0 << en;
        QTest::newRow("limit") << QByteArray("blog_post") << QByteArray("2") << QByteArray("en") << 0 << en.mid(0, 2);
        QTest::newRow("czech") << QByteArray("blog_post") << QByteArray("10") << QByteArray("cs") << 0 << QStringList{cs};
        QTest::newRow("every language") << QByteArray("blog_post") << QByteArray("10") << QByteArray() << 0
                                        << QStringList{en[0], cs, en[1], en[2], en[3]};
        QTest::newRow("other content type") << QByteArray("page") << QByteArray("10") << QByteArray("en") << 0
                                            << QStringList{"About the service"};
        // An unknown content type, a limit of 0 and SQL-like text as the content type all succeed
        // with an empty list; only a limit that is not a number gives code 1.
        QTest::newRow("unknown content type") << QByteArray("news") << QByteArray("10") << QByteArray("en") << 0 << QStringList{};
        QTest::newRow("limit 0") << QByteArray("blog_post") << QByteArray("0") << QByteArray("en") << 0 << QStringList{};
        QTest::newRow("SQL as content type") << QByteArray("x' OR '1'='1") << QByteArray("10") << QByteArray() << 0 << QStringList{};
        QTest::newRow("limit not a number") << QByteArray("blog_post") << QByteArray("ten") << QByteArray("en") << 1 << QStringList{};
    }
    // Every post must carry non-empty date, title, summary and url strings; the language must
    // match when one was asked for, the summary must contain a closing tag, and the url must lie
    // under the samples base.
    void news()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, limit);
        QFETCH(QByteArray, lang);
        QFETCH(int, code);
        QFETCH(QStringList, titles);
        json::value result;
        QVERIFY(Envelope(Call({{"request", "contentGet"}, {"contentType", type}, {"limit", limit}, {"lang", lang}}), code,
                         result));
        QVERIFY(result.is_array());
        QStringList got;
        for (const json::value& post : Array(result)) {
            for (const char* name : {"date", "title", "summary", "url"})
                QVERIFY2(M(post, name).is_string() && !Text(post, name).isEmpty(), name);
            QVERIFY(lang.isEmpty() || Text(post, "language") == lang);
            QVERIFY(Text(post, "summary").contains("</"));
            QVERIFY(Text(post, "url").startsWith(QByteArray(kSamplesBase) + "/sample-"));
            got << QString::fromUtf8(Text(post, "title"));
        }
        QCOMPARE(got, titles);
    }

    // The password has leading and trailing spaces, &, =, +, %41 and UTF-8; given as a
    // command-line argument, it must sign in through the form exactly, and its trimmed form must
    // be refused.
    void addUser()
    {
        // Form-special characters and spaces in the password arrive intact.
        const QByteArray password = " p&ss=w+rd %41 \xc3\xa9 ";
        // The three arguments after the password are joined with spaces into the display name, and
        // --email sets the address.
        QCOMPARE(AddUser({"--email", "frank@example.org", "frank", QString::fromUtf8(password), "Frank", "N.", "Stein"}), 0);
        json::value result;
        QVERIFY(Envelope(SignIn("frank", password), 0, result));
        QCOMPARE(Text(result, "userName"), QByteArray("Frank N. Stein"));
        QCOMPARE(Text(result, "userEmail"), QByteArray("frank@example.org"));
        QVERIFY(Envelope(SignIn("frank", password.trimmed()), 3, result));

        // "-" takes the password from standard input without its trailing newline; with no display
        // name given, the user name is shown.
        QCOMPARE(AddUser({"grace", "-"}, "from stdin\n"), 0); // no display name: the user name is shown
        QVERIFY(Envelope(SignIn("grace", "from stdin"), 0, result));
        QCOMPARE(Text(result, "userName"), QByteArray("grace"));

        // A taken name exits with 1 and leaves the first user's password working; a missing
        // password or an empty user name exits with 2.
        QCOMPARE(AddUser({"frank", "another"}), 1); // taken
        QVERIFY(Envelope(SignIn("frank", password), 0, result));
        QCOMPARE(AddUser({"henry"}), 2);            // no password
        QCOMPARE(AddUser({"", "pw"}), 2);
    }

    // Two users with the same password: neither the password nor its hex form may appear anywhere
    // in the data file, and the file must not be readable by group or others.
    void passwordsAreSaltedHashes()
    {
        const QByteArray secret = "Unmistakable-Secret-7319";
        QCOMPARE(AddUser({"ivan", QString::fromLatin1(secret)}), 0);
        QCOMPARE(AddUser({"judy", QString::fromLatin1(secret)}), 0);
        QFile file(dataFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains(secret));
        QVERIFY(!bytes.contains(secret.toHex()));
        QVERIFY(!(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));

        // Each stored hash reads pbkdf2-sha256$iterations$salt$key, with a 32-hex-digit salt and a
        // 64-hex-digit key; the file is scanned as Latin-1 so that every byte maps to one
        // character.
        static const QRegularExpression hash(QStringLiteral("pbkdf2-sha256\\$(\\d+)\\$([0-9a-f]{32})\\$([0-9a-f]{64})"));
        QSet<QString> salts, keys;
        int count = 0;
        for (auto it = hash.globalMatch(QString::fromLatin1(bytes)); it.hasNext(); ++count) {
            const auto m = it.next();
            QVERIFY(m.captured(1).toInt() >= 100000);
            salts << m.captured(2);
            keys << m.captured(3);
        }
        // At least the demo user and the two users above have hashes; equal set sizes mean that no
        // salt and no key repeats, even for the same password.
        QVERIFY(count >= 3); // demo, ivan, judy at least
        QCOMPARE(salts.size(), count);
        QCOMPARE(keys.size(), count); // same password, different salt, different hash
    }

    // A user name, password and display name that look like SQL are stored and used as plain text.
    void hostileTextIsData()
    {
        const QByteArray login = "x'); DROP TABLE users;--";
        const QByteArray display = "Robert'); DROP TABLE collections;--";
        QCOMPARE(AddUser({QString::fromLatin1(login), "pw\"; DELETE FROM users; --", QString::fromLatin1(display)}), 0);
        json::value result;
        QVERIFY(Envelope(SignIn(login, "pw\"; DELETE FROM users; --"), 0, result));
        QCOMPARE(Text(result, "userName"), display);

        // A document holding SQL-like text, markup and quotes must be stored and returned byte for
        // byte, and the demo collection must still be readable afterwards.
        const QByteArray doc = "{\"manifests\":[{\"@id\":\"http://x/'); DELETE FROM collections; --\",\"label\":\"<script>\\\"'\",\"license\":\"\",\"description\":\"\"}]}";
        QVERIFY(Envelope(Set(login, "pw\"; DELETE FROM users; --", "1", doc), 0, result));
        int num = -1;
        QByteArray stored;
        QVERIFY(Stored(login, "pw\"; DELETE FROM users; --", num, stored));
        QCOMPARE(stored, doc);
        QVERIFY(Stored("demo", "demo", num, stored)); // everything else still there
        QVERIFY(!stored.isEmpty());
    }

    // A charset parameter is accepted, %64 decodes and '+' becomes a space, so the second field
    // reads "dave pass"; "demo+" decodes to "demo " and is refused with 3; escaped field names are
    // decoded too.
    void protocolErrors_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        const QByteArray form(kFormType);
        QTest::newRow("escapes, '+' and charset") << QByteArray("POST") << form + "; charset=UTF-8"
                                                  << QByteArray("request=userAuthenticate&userName=%64ave&password=dave+pass")
                                                  << 200 << 0;
        QTest::newRow("'+' is a space") << QByteArray("POST") << form
                                        << QByteArray("request=userAuthenticate&userName=demo&password=demo+")
                                        << 200 << 3;
        QTest::newRow("escaped field names") << QByteArray("POST") << form
                                             << QByteArray("%72equest=userAuthenticate&userName=demo&password=d%65mo")
                                             << 200 << 0;
        // An unknown or missing request gives code 2; a JSON body, a cut-off escape, a repeated
        // field and a GET give code 1, the GET with status 405.
        QTest::newRow("unknown request") << QByteArray("POST") << form << QByteArray("request=userDelete&userName=demo") << 200 << 2;
        QTest::newRow("no request field") << QByteArray("POST") << form << QByteArray("userName=demo&password=demo") << 200 << 2;
        QTest::newRow("JSON body") << QByteArray("POST") << QByteArray("application/json")
                                   << QByteArray("{\"request\":\"userAuthenticate\"}") << 200 << 1;
        QTest::newRow("broken escape") << QByteArray("POST") << form << QByteArray("request=userAuthenticate&userName=%6") << 200 << 1;
        QTest::newRow("repeated field") << QByteArray("POST") << form
                                        << QByteArray("request=userAuthenticate&userName=demo&password=x&password=demo")
                                        << 200 << 1;
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << QByteArray() << 405 << 1;
    }
    void protocolErrors()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, code);
        // Each reply, refused or not, must still be a JSON object carrying an error code.
        const TReply r = Raw(body, contentType.constData(), method.constData());
        QCOMPARE(r.status, status);
        QVERIFY(r.body.is_object());
        QCOMPARE(Int(M(r.body, "error"), "code"), code);
    }

    // Clients that send their request a byte at a time, half of them the head,
    // half a body that never ends, leave the service answering everyone else.
    void slowClientsDoNotBlock()
    {
        // 50 connections: odd ones leave the head open and even ones leave a promised body unsent.
        std::vector<std::unique_ptr<TRawClient>> slow;
        for (int i = 0; i < 50; ++i) {
            slow.push_back(std::make_unique<TRawClient>(port));
            QVERIFY(slow.back()->Connected());
            QVERIFY(slow.back()->Send(i % 2 ? kSlowHead : kEndlessBodyHead));
        }
        std::mutex mutex;
        std::condition_variable stopped;
        bool stop = false;
        // Sends one byte on every connection about every 100 ms, for at most 30 s; the lock is
        // held except while waiting, and the wait ends early once stop is set.
        std::thread trickle([&] {
            std::unique_lock<std::mutex> lock(mutex);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            do {
                for (const auto& client : slow)
                    client->Send("a");
            } while (!stopped.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop; })
                     && std::chrono::steady_clock::now() < until);
        });
        QElapsedTimer took;
        took.start();
        // The timed request goes out while all 50 connections are still trickling bytes.
        const TReply r = Call({{"request", "contentGet"}, {"contentType", "blog_post"}, {"limit", "1"}, {"lang", "en"}});
        const qint64 ms = took.elapsed();
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        stopped.notify_one();
        trickle.join();
        // The request must be answered within a second despite the open connections, which close
        // when the vector goes out of scope.
        QVERIFY2(ms < 1000, QByteArray::number(ms).constData());
        json::value result;
        QVERIFY(Envelope(r, 0, result));
        QCOMPARE(Array(result).size(), std::size_t(1));
    }

    // A request that takes longer than its deadline loses its connection: the
    // head (1 s here), the body after the head (2 s here); a head that never
    // ends is cut off by its size before its deadline.
    void requestDeadline_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("more");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        // Each header line is 99 bytes (7 + 90 + 2), and 166 of them give 16,434 bytes, resent
        // every 50 ms without ever ending the head.
        QByteArray lines;
        while (lines.size() < 16 * 1024)
            lines += "X-Pad: " + QByteArray(90, 'b') + "\r\n";
        // Windows around the deadlines, 900 to 1800 ms for the 1 s head and 1900 to 2800 ms for
        // the 2 s body; the endless head must be cut within 700 ms.
        QTest::newRow("head a byte at a time") << QByteArray(kSlowHead) << QByteArray("a") << 900 << 1800;
        QTest::newRow("body that never ends") << QByteArray(kEndlessBodyHead) << QByteArray("a") << 1900 << 2800;
        QTest::newRow("head without end, sent fast") << QByteArray("POST /apis/iiif/index.php HTTP/1.1\r\n") << lines
                                                    << 0 << 700;
    }
    void requestDeadline()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, more);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        QProcess quick;
        // A separate server with short deadlines, no demo data and its own data file, so the
        // shared server is not affected.
        const int quickPort = StartServer(quick, {"--port", "0", "--data", dir.filePath("deadlines.sqlite3"), "--no-demo",
                                                  "--head-deadline", "1", "--body-deadline", "2"});
        QVERIFY(quickPort > 0);
        // Gives up after 8 s, which returns -1 and fails the window check.
        const qint64 ms = MsUntilClosed(quickPort, start, more, 8000);
        QVERIFY2(ms >= minMs && ms <= maxMs, QByteArray::number(ms).constData());
        quick.terminate();
        QVERIFY(quick.waitForFinished(10000));
        QCOMPARE(quick.exitCode(), 0);
    }

    // Binding to any address other than the IPv4 loopback, a port above 65535, an unknown option,
    // and a deadline of zero or with a unit are all refused.
    void commandLineRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("bind to every address") << QStringList{"--bind", "0.0.0.0", "--port", "0"};
        QTest::newRow("bind to IPv6 loopback") << QStringList{"--bind", "::1", "--port", "0"};
        QTest::newRow("port out of range") << QStringList{"--port", "70000"};
        QTest::newRow("unknown option") << QStringList{"--listen", "x"};
        QTest::newRow("deadline of no time") << QStringList{"--head-deadline", "0", "--port", "0"};
        QTest::newRow("deadline not a number") << QStringList{"--body-deadline", "30s", "--port", "0"};
    }
    void commandLineRefused()
    {
        QFETCH(QStringList, args);
        // Each run names the same data file, which must never be created.
        const TRun r = RunCli(args + QStringList{"--data", dir.filePath("never.sqlite3")});
        // Exit code 2 with nothing on standard output, and no data file, so the arguments are
        // refused before the data file is opened.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("never.sqlite3")));
    }

    // Both signals must stop a server normally with exit code 0.
    void stopsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stopsOnSignal()
    {
        QFETCH(int, signal);
        QProcess other;
        // A data file named after the signal, so the two rows do not share one.
        const QString data = dir.filePath(QStringLiteral("empty-%1.sqlite3").arg(signal));
        const int otherPort = StartServer(other, {"--port", "0", "--data", data, "--no-demo"});
        QVERIFY(otherPort > 0);
        // Port 0 gives a free port, which must differ from the shared server's.
        QVERIFY(otherPort != port);
        // The signal is sent directly, since QProcess::terminate sends SIGTERM only.
        QCOMPARE(::kill(pid_t(other.processId()), signal), 0);
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(other.exitStatus(), QProcess::NormalExit);
        QCOMPARE(other.exitCode(), 0);
    }
};

FOLIANNE_TEST(TestStandin)
#include "tst_standin.moc"
