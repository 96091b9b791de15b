// Closing the built reader's window while a document is opening: the close
// reaches the window through the busy overlay, the shut-down question comes,
// and after OK the process ends at once, whatever the servers still owe it.
#include "support/HostileServer.h"
#include "support/TestMain.h"
#include "support/TestServer.h"
#include "E2eSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <httplib.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace e2e;

namespace {

// The close a window manager sends for the title bar's close button: a
// WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. A bare X server has
// no manager, so it is sent from here, through libxcb loaded at run time (the
// request layout is the X protocol's own).
struct TXcbCookie {
    unsigned int sequence;
};
struct TXcbAtomReply {
    quint8 responseType, pad;
    quint16 sequence;
    quint32 length;
    quint32 atom;
};
struct TXcbClientMessage {
    quint8 responseType; // 33: ClientMessage
    quint8 format;       // 32-bit data
    quint16 sequence;
    quint32 window;
    quint32 type;
    quint32 data32[5];
};
static_assert(sizeof(TXcbClientMessage) == 32, "an X event is 32 bytes");

QString SendWindowClose(const QString& display, quint32 window)
{
    QLibrary xcb(QStringLiteral("xcb"), 1);
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using InternAtom = TXcbCookie (*)(void*, quint8, quint16, const char*);
    using InternAtomReply = TXcbAtomReply* (*)(void*, TXcbCookie, void**);
    using SendEvent = TXcbCookie (*)(void*, quint8, quint32, quint32, const char*);
    using Flush = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(xcb.resolve("xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(xcb.resolve("xcb_connection_has_error"));
    const auto internAtom = reinterpret_cast<InternAtom>(xcb.resolve("xcb_intern_atom"));
    const auto internAtomReply = reinterpret_cast<InternAtomReply>(xcb.resolve("xcb_intern_atom_reply"));
    const auto sendEvent = reinterpret_cast<SendEvent>(xcb.resolve("xcb_send_event"));
    const auto flush = reinterpret_cast<Flush>(xcb.resolve("xcb_flush"));
    const auto disconnect = reinterpret_cast<Disconnect>(xcb.resolve("xcb_disconnect"));
    if (!connect || !hasError || !internAtom || !internAtomReply || !sendEvent || !flush || !disconnect)
        return QStringLiteral("libxcb: ") + xcb.errorString();
    void* c = connect(display.toLocal8Bit().constData(), nullptr);
    if (hasError(c)) {
        disconnect(c);
        return QStringLiteral("cannot connect to ") + display;
    }
    const auto atom = [&](const char* name) -> quint32 {
        TXcbAtomReply* reply = internAtomReply(c, internAtom(c, 0, quint16(qstrlen(name)), name), nullptr);
        const quint32 value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    };
    TXcbClientMessage message{};
    message.responseType = 33;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data32[0] = atom("WM_DELETE_WINDOW");
    message.data32[1] = 0; // CurrentTime
    QString why;
    if (!message.type || !message.data32[0])
        why = QStringLiteral("no WM_PROTOCOLS atoms");
    else
        sendEvent(c, 0, window, 0, reinterpret_cast<const char*>(&message));
    // A round trip: the server has taken the event when its answer comes.
    atom("WM_DELETE_WINDOW");
    flush(c);
    disconnect(c);
    return why;
}

// A reply the server owes until the test lets it go (and at most 60 s).
class TRelease {
public:
    TRelease() = default;
    TRelease(const TRelease&) = delete;
    TRelease& operator=(const TRelease&) = delete;
    ~TRelease() { *FFlag = true; } // before the server it belongs to stops
    TTestServer::Handler Held() const
    {
        return [flag = FFlag](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 1200 && !*flag; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.status = 503;
            res.set_content("late", "text/plain");
        };
    }

private:
    std::shared_ptr<std::atomic<bool>> FFlag = std::make_shared<std::atomic<bool>>(false);
};

// A manifest of three canvases, each with an Image API 2 service (the fill
// fetches every service's information document).
QByteArray ManifestOf(const QStringList& serviceIds)
{
    QByteArrayList canvases;
    for (int i = 0; i < serviceIds.size(); ++i) {
        const QByteArray id = serviceIds[i].toUtf8();
        canvases << "{\"@id\":\"http://example.org/c" + QByteArray::number(i) + "\",\"@type\":\"sc:Canvas\",\"label\":\"Page " +
                        QByteArray::number(i + 1) +
                        "\",\"width\":700,\"height\":1000,\"images\":[{\"@type\":\"oa:Annotation\",\"motivation\":\"sc:painting\","
                        "\"resource\":{\"@id\":\"" +
                        id + "/full/full/0/default.jpg\",\"service\":{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" +
                        id + "\"}}}]}";
    }
    return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
           "\"@id\":\"http://example.org/m\",\"label\":\"Slow book\",\"sequences\":[{\"canvases\":[" +
           canvases.join(',') + "]}]}";
}

QByteArray InfoDocument(const QString& id)
{
    return "{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"" + id.toUtf8() +
           "\",\"protocol\":\"http://iiif.io/api/image\",\"width\":700,\"height\":1000,"
           "\"profile\":[\"http://iiif.io/api/image/2/level1.json\"]}";
}


} // namespace

class TestClosingE2E : public QObject {
    Q_OBJECT
    e2e::TVirtualDisplay screen;
    const QString& xdotool = screen.xdotool;

    QProcessEnvironment ReaderEnvironment() const { return screen.Environment(); }
    QString VisibleWindow(const char* name, const QProcessEnvironment& env) const { return screen.VisibleWindow(name, env); }

private slots:
    void initTestCase()
    {
        if (!QLibrary(QStringLiteral("xcb"), 1).load())
            QSKIP("libxcb is needed to close a window as a window manager does");
        const QString problem = screen.Start();
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
    }
    void cleanupTestCase() { screen.Stop(); }

    void closeWhileOpeningEndsTheProcess_data()
    {
        QTest::addColumn<QString>("moment");
        // When the first canvas's information document comes; -1: never while the test runs.
        QTest::addColumn<int>("firstDocumentMs");
        // The validation's download of the manifest: the server sent the head
        // and a few bytes, and holds the rest.
        QTest::newRow("manifest download") << "manifest" << -1;
        // The fill ("Canvas analysing: 1 of 3"): the first document comes
        // after 3 s, the other two never.
        QTest::newRow("fill, first document slow") << "fill" << 3000;
        // The fill waits for a document that does not come.
        QTest::newRow("fill, no document comes") << "fill" << -1;
    }
    void closeWhileOpeningEndsTheProcess()
    {
        QFETCH(QString, moment);
        QFETCH(int, firstDocumentMs);
        TTestServer server(16);
        TRelease release; // gone before the server
        THostileServer hostile;
        server.Reply("/probe", 200, "ok", "text/plain");
        server.Reply("/api", 200, "[]");
        const QStringList services{server.Url(firstDocumentMs < 0 ? "/held/1" : "/img/1"), server.Url("/held/2"),
                                   server.Url("/held/3")};
        // Documents are asked for at {id}/info.json.
        server.Reply("/img/1/info.json", 200, InfoDocument(services[0]), "application/json", qMax(0, firstDocumentMs));
        server.HandlePrefix("/held/", release.Held());
        server.Reply("/book.json", 200, ManifestOf(services));
        const QString url = moment == "manifest" ? hostile.Url("/held") : server.Url("/book.json");

        QTemporaryDir dir;
        QString exe;
        QVERIFY(PrepareReader(dir, server.Url("/probe"), server.Url("/api"), &exe));
        const QProcessEnvironment env = ReaderEnvironment();
        QProcess reader;
        const QString window = StartReader(reader, exe, xdotool, env);
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        QTRY_VERIFY_WITH_TIMEOUT(server.Hits("/api") >= 1, 15000);

        OpenInAddressBar(xdotool, window, url, env);
        if (moment == "manifest") {
            // The probe's exchange, then the download that waits for its body.
            QTRY_VERIFY_WITH_TIMEOUT(hostile.Connections() >= 2, 10000);
        } else {
            // Every document is asked for: the fill waits for the first one.
            QTRY_VERIFY_WITH_TIMEOUT(server.Hits("/held/2/info.json") >= 1 && server.Hits("/held/3/info.json") >= 1, 10000);
            QCOMPARE(server.Hits(firstDocumentMs < 0 ? "/held/1/info.json" : "/img/1/info.json"), 1);
        }
        QVERIFY(VisibleWindow(QuestionName, env).isEmpty());
        QCOMPARE(reader.state(), QProcess::Running);

        // The window's close gets through the overlay, also while the fill
        // waits for a document: the question comes.
        const QString sent = SendWindowClose(screen.display, window.toUInt());
        QVERIFY2(sent.isEmpty(), qPrintable(sent));
        QString question;
        QElapsedTimer sinceClose;
        sinceClose.start();
        while (question.isEmpty() && sinceClose.elapsed() < 10000 && reader.state() == QProcess::Running) {
            question = VisibleWindow(QuestionName, env);
            if (question.isEmpty())
                QTest::qWait(50);
        }
        QVERIFY2(!question.isEmpty(),
                 qPrintable(QStringLiteral("no shut-down question %1 ms after the close").arg(sinceClose.elapsed())));
        QCOMPARE(reader.state(), QProcess::Running); // it waits for the answer
        Run(xdotool, {"windowfocus", "--sync", question}, env);
        Run(xdotool, {"key", "shift+Tab", "space"}, env); // from Cancel to OK, press it
        QElapsedTimer afterAnswer;
        afterAnswer.start();
        // It ends at once, though the servers still owe it their replies.
        const bool ended = reader.waitForFinished(5000);
        QVERIFY2(ended, qPrintable(QStringLiteral("the reader still runs %1 ms after OK").arg(afterAnswer.elapsed())));
        QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
        QCOMPARE(reader.exitCode(), 0);
    }
};

FOLIANNE_TEST(TestClosingE2E)
#include "tst_closing.moc"
