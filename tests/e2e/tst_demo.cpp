// The built reader with the whole local setup (IIIF image server, sample
// documents, stand-in service) under a virtual X display, driven with real
// input events: open a document, page through the gallery, zoom, compose an
// Image API request, sign in, keep the document in the collection, sign out.
// Steps are checked on the screen (a few pixel probes) and in the service's data.
#include "support/TestMain.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <functional>

using testmain::FreeLoopbackPort;

// Both slots share this state and run in declaration order: initTestCase starts Xvfb, the demo
// stack and the reader once, and signInKeepDocumentAndSignOut relies on the document
// openZoomAndImageApi leaves open.
class TestDemoE2E : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QProcess xvfb;
    QProcess stack;
    QProcess reader;
    QProcessEnvironment env;
    QString xdotool;
    QString window;
    int samplesPort = 0;
    int standinPort = 0;

    // Runs xdotool on the virtual display and returns its trimmed standard output (for search,
    // window ids one per line); after the timeout, only what was printed so far, possibly empty.
    QString X(const QStringList& args, int timeoutMs = 30000)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(xdotool, args);
        p.waitForFinished(timeoutMs);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Moves the pointer to coordinates relative to the reader's window, then clicks button 1 the
    // given number of times 80 ms apart, so times 2 is a double click.
    void Click(int x, int y, int times = 1)
    {
        X({"mousemove", "--window", window, QString::number(x), QString::number(y)});
        X({"click", "--repeat", QString::number(times), "--delay", "80", "1"});
    }
    void Type(const QString& text) { X({"type", "--delay", "3", text}); }
    void Key(const QString& key) { X({"key", key}); }
    // A picture of the reader's window.
    QImage Shot()
    {
        QProcess p;
        p.setProcessEnvironment(env);
        const QString file = tmp.filePath("shot.png");
        p.start("import", {"-window", window, file});
        p.waitForFinished(20000);
        const QImage img(file);
        const QByteArray keep = qgetenv("FOLIANNE_E2E_SHOTS"); // a folder to keep the last picture in
        if (!keep.isEmpty())
            img.save(QString::fromLocal8Bit(keep) + "/last.png");
        return img;
    }
    // A pixel is coloured when both its HSV saturation and value exceed 40 on the 0 to 255 scale:
    // pure red (255, 255) counts, while any grey, white or black has saturation 0 and never
    // counts.
    static bool Coloured(const QImage& img, int x, int y)
    {
        const QColor c = img.pixelColor(x, y);
        return c.hsvSaturation() > 40 && c.value() > 40;
    }
    // Whether a sampled grid of the area holds several coloured pixels.
    static bool AnyColoured(const QImage& img, const QRect& area)
    {
        // Every 8th pixel is sampled both ways; the 460 by 440 viewer area gives 58 by 55 = 3190
        // samples, of which more than 20 must be coloured.
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); y += 8)
            for (int x = area.left(); x <= area.right(); x += 8)
                n += Coloured(img, x, y);
        return n > 20;
    }
    // Polls every 250 ms until the deadline, then checks once more, so a condition turning true in
    // the last wait still passes; conditions may click or take pictures.
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (condition())
                return true;
            QTest::qWait(250);
        }
        return condition();
    }
    QString StoredCollection()
    {
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/apis/iiif/index.php").arg(standinPort)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QUrlQuery form;
        form.addQueryItem("request", "collectionGet");
        form.addQueryItem("userName", "demo");
        form.addQueryItem("password", "demo");
        QNetworkReply* reply = nam.post(req, form.query(QUrl::FullyEncoded).toUtf8());
        WaitFor([&] { return reply->isFinished(); }, 10000);
        const QString body = QString::fromUtf8(reply->readAll());
        delete reply;
        return body;
    }

private slots:
    void initTestCase()
    {
        xdotool = QStandardPaths::findExecutable("xdotool");
        if (xdotool.isEmpty() || QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("import").isEmpty()
            || !QFileInfo::exists("/usr/lib/iipimage-server/iipsrv.fcgi") || QStandardPaths::findExecutable("lighttpd").isEmpty())
            QSKIP("Xvfb, xdotool, ImageMagick, iipsrv and lighttpd are needed");
        // With -displayfd 1 Xvfb chooses a free display number and prints it on standard output;
        // the line read below becomes DISPLAY.
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.waitForReadyRead(100), 15000);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", ":" + QString::fromUtf8(xvfb.readLine()).trimmed());
        env.remove("QT_QPA_PLATFORM");

        const QString exeDir = tmp.filePath("exe");
        QVERIFY(QDir().mkpath(exeDir));
        // The copy runs from a folder of its own, which is also the stack's --config-dir, so the
        // configuration the stack writes sits beside the executable that is started.
        QVERIFY(QFile::copy(QStringLiteral(FOLIANNE_BIN), exeDir + "/folianne"));
        samplesPort = FreeLoopbackPort();
        standinPort = FreeLoopbackPort();
        // The stack creates this file when its servers are up; the wait also ends if the script
        // exits, and then its merged output is the failure message.
        const QString ready = tmp.filePath("ready");
        stack.setProcessChannelMode(QProcess::MergedChannels);
        stack.start("bash", {QStringLiteral(FOLIANNE_SOURCE_DIR "/scripts/demo-stack"), "--build", QStringLiteral(FOLIANNE_BUILD_DIR),
                             "--data", tmp.filePath("data"), "--state", tmp.filePath("state"), "--config-dir", exeDir,
                             "--iiif-port", QString::number(FreeLoopbackPort()), "--samples-port", QString::number(samplesPort),
                             "--standin-port", QString::number(standinPort), "--ready-file", ready});
        QVERIFY(stack.waitForStarted());
        QVERIFY2(WaitFor([&] { return QFileInfo::exists(ready) || stack.state() != QProcess::Running; }, 180000) && QFileInfo::exists(ready),
                 stack.readAll().constData());

        reader.setProcessEnvironment(env);
        reader.start(exeDir + "/folianne", {});
        QVERIFY(reader.waitForStarted());
        // The search waits for a window whose title matches exactly and takes the first id; the
        // window is then moved and focused so typed keys reach it.
        window = X({"search", "--sync", "--name", "^Folianne v1\\.0\\.6$"}).split('\n').first();
        QVERIFY(!window.isEmpty());
        X({"windowmove", window, "0", "0"});
        X({"windowfocus", "--sync", window});
    }
    void cleanupTestCase()
    {
        // The reader stops before the stack and Xvfb it uses; each process gets 15 s after
        // terminate before it is killed.
        for (QProcess* p : {&reader, &stack, &xvfb})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(15000))
                    p->kill();
            }
    }

    void openZoomAndImageApi()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/samples/sample-large.json").arg(samplesPort);
        Click(587, 25);
        Type(url);
        Key("Return");
        // The Gallery tab shows picture 0 in the full view once the document is open.
        QVERIFY2(WaitFor([&] {
                     // The Gallery tab is clicked on every poll, so a click made before the
                     // document is open is repeated later.
                     Click(376, 69);
                     return Coloured(Shot(), 760, 500);
                 }, 60000),
                 "picture 0 did not appear");
        const QImage first = Shot();
        // The first thumbnail arrives in its cell.
        QVERIFY(WaitFor([&] { return Coloured(Shot(), 290, 260); }, 20000));

        Click(529, 189); // the second cell: picture 1 in the full view
        QVERIFY(WaitFor([&] { return Shot().pixelColor(760, 500) != first.pixelColor(760, 500); }, 20000));
        const QImage second = Shot();

        X({"mousemove", "--window", window, "893", "363"});
        for (int i = 0; i < 3; ++i)
            X({"click", "4"});
        QTest::qWait(500);
        const QImage zoomed = Shot();
        // Zoom is judged on a 10 pixel grid over the full view, 46 by 42 = 1932 points, of which
        // more than 100 must differ from before.
        int changed = 0;
        for (int y = 150; y < 570; y += 10)
            for (int x = 660; x < 1120; x += 10)
                changed += zoomed.pixel(x, y) != second.pixel(x, y);
        QVERIFY2(changed > 100, qPrintable(QString::number(changed)));

        // A double click on a cell reaches the Image API page; the request is sent.
        Click(346, 189, 2);
        const QRect apiViewer(670, 150, 460, 440);
        QVERIFY(WaitFor([&] { return AnyColoured(Shot(), apiViewer); }, 20000));
        Click(450, 347); // "Odeslat požadavek"
        QTest::qWait(1000);
        const QImage afterRequest = Shot();
        QVERIFY(AnyColoured(afterRequest, apiViewer));
        QVERIFY(!Coloured(afterRequest, 1110, 611) || afterRequest.pixelColor(1110, 611).red() < 150); // no offline glyph
    }

    void signInKeepDocumentAndSignOut()
    {
        const QString before = StoredCollection();
        QVERIFY(!before.contains("sample-large.json"));
        Click(125, 257);
        Type("demo");
        Click(108, 307);
        Type("demo");
        Key("Return");
        QTest::qWait(2000);
        Key("ctrl+d"); // add the open document to the collection: saved at once
        QVERIFY2(WaitFor([&] { return StoredCollection().contains("sample-large.json"); }, 20000), qPrintable(StoredCollection()));
        Click(29, 581); // " Log out"
        QTest::qWait(1000);
        QVERIFY(StoredCollection().contains("sample-large.json"));

        // Closing asks its question; OK ends the reader.
        Key("ctrl+q");
        // The question window has the bare title; once it is focused, shift+Tab moves from Cancel
        // to OK and space presses it.
        const QString dialog = X({"search", "--sync", "--name", "^Folianne$"}, 20000).split('\n').first();
        QVERIFY(!dialog.isEmpty());
        X({"windowfocus", "--sync", dialog});
        X({"key", "shift+Tab", "space"});
        QVERIFY(reader.waitForFinished(20000));
        QCOMPARE(reader.exitCode(), 0);
    }
};

FOLIANNE_TEST(TestDemoE2E)
#include "tst_demo.moc"
