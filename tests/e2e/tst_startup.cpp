// The built reader under a virtual X display, driven with real input events.
#include "support/HostileServer.h"
#include "support/TestMain.h"
#include "support/TestServer.h"
#include "E2eSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

class TestStartupE2E : public QObject {
    Q_OBJECT
    e2e::TVirtualDisplay screen;
    const QString& xdotool = screen.xdotool;

private slots:
    void initTestCase()
    {
        const QString problem = screen.Start();
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
    }
    QProcessEnvironment ReaderEnvironment() const { return screen.Environment(); }
    QString VisibleWindow(const char* name, const QProcessEnvironment& env) const { return screen.VisibleWindow(name, env); }
    // Asks the reader to close with Ctrl+Q until its shut-down question shows
    // (a press that comes while the busy overlay is still up is dropped), then
    // answers OK. False when no question showed within timeoutMs.
    bool CloseWithQuestion(const QString& window, const QProcessEnvironment& env, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        QString dialog;
        while (dialog.isEmpty() && t.elapsed() < timeoutMs) {
            Run(xdotool, {"windowfocus", "--sync", window}, env);
            Run(xdotool, {"key", "ctrl+q"}, env);
            QElapsedTimer poll;
            poll.start();
            while (dialog.isEmpty() && poll.elapsed() < 2000) {
                dialog = VisibleWindow(QuestionName, env);
                if (dialog.isEmpty())
                    QTest::qWait(50);
            }
        }
        if (dialog.isEmpty())
            return false;
        Run(xdotool, {"windowfocus", "--sync", dialog}, env);
        Run(xdotool, {"key", "shift+Tab", "space"}, env); // from Cancel to OK, press it
        return true;
    }

    void cleanupTestCase() { screen.Stop(); }

    void startsShowsAndClosesWithItsQuestion()
    {
        TTestServer server;
        server.Reply("/probe", 200, "ok", "text/plain");
        server.Reply("/api", 200, "[]"); // no news
        QTemporaryDir dir;
        QString exe;
        QVERIFY(PrepareReader(dir, server.Url("/probe"), server.Url("/api"), &exe));

        const QProcessEnvironment env = ReaderEnvironment();
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start(exe, {});
        QVERIFY(reader.waitForStarted());

        const QString window = Run(xdotool, {"search", "--sync", "--name", MainWindowName}, env, 30000);
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        // The news request follows the start-up probe: the window is ready for input.
        QTRY_VERIFY_WITH_TIMEOUT(server.Hits("/api") >= 1, 15000);
        QCOMPARE(server.Hits("/probe"), 1);

        // Ask it to close: the question window comes up with Cancel focused.
        Run(xdotool, {"windowfocus", "--sync", window.split('\n').first()}, env);
        Run(xdotool, {"key", "ctrl+q"}, env);
        const QString dialog = Run(xdotool, {"search", "--sync", "--name", "^Folianne$"}, env, 20000);
        QVERIFY2(!dialog.isEmpty(), "the shut-down question did not appear");
        QCOMPARE(reader.state(), QProcess::Running);
        Run(xdotool, {"windowfocus", "--sync", dialog.split('\n').first()}, env);
        Run(xdotool, {"key", "shift+Tab", "space"}, env); // from Cancel to OK, press it
        QVERIFY2(reader.waitForFinished(20000), "the reader did not end after OK");
        QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
        QCOMPARE(reader.exitCode(), 0);
    }

    void windowComesUpBeforeTheProbeEnds()
    {
        // The probe's server accepts the connection and never says a word.
        THostileServer silent;
        QTemporaryDir dir;
        QString exe;
        QVERIFY(PrepareReader(dir, silent.Url("/silent"), QString(), &exe));
        const QProcessEnvironment env = ReaderEnvironment();
        QProcess reader;
        reader.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        reader.start(exe, {});
        QVERIFY(reader.waitForStarted());

        const QString window = Run(xdotool, {"search", "--sync", "--onlyvisible", "--name", MainWindowName}, env, 30000);
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        QTRY_VERIFY_WITH_TIMEOUT(silent.Connections() >= 1, 10000);
        // Shown while the probe waits: its failure message has not come yet.
        QVERIFY(VisibleWindow(QuestionName, env).isEmpty());
        QCOMPARE(reader.state(), QProcess::Running);

        // The probe gives up after its 10 s and the reader goes on offline:
        // the window takes input again (Ctrl+Q pressed while the probe's overlay
        // is up is dropped) and closes with its question.
        QVERIFY2(CloseWithQuestion(window, env, 40000), "the window took no input after the probe's limit");
        const qint64 after = t.elapsed();
        QVERIFY2(after >= 8000 && after < 40000, qPrintable(QString::number(after)));
        QVERIFY2(reader.waitForFinished(20000), "the reader did not end after OK");
        QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
        QCOMPARE(reader.exitCode(), 0);
    }

    void escapeEndsAWaitForTheNetwork()
    {
        TTestServer server;
        server.Reply("/probe", 200, "ok", "text/plain");
        server.Reply("/api", 200, "[]");
        THostileServer silent;
        QTemporaryDir dir;
        QString exe;
        QVERIFY(PrepareReader(dir, server.Url("/probe"), server.Url("/api"), &exe));
        const QProcessEnvironment env = ReaderEnvironment();
        QProcess reader;
        const QString window = StartReader(reader, exe, xdotool, env);
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        QTRY_VERIFY_WITH_TIMEOUT(server.Hits("/api") >= 1, 15000);

        // Open a manifest on a server that never answers: the validation waits
        // behind the overlay (for up to 30 s on its own).
        OpenInAddressBar(xdotool, window, silent.Url("/silent"), env);
        QTRY_VERIFY_WITH_TIMEOUT(silent.Connections() >= 1, 10000);
        QVERIFY(VisibleWindow(QuestionName, env).isEmpty());

        // Esc reaches the overlay through the wait and ends it: the window takes
        // Ctrl+Q again long before the server would have been given up.
        Run(xdotool, {"key", "Escape"}, env);
        QVERIFY2(CloseWithQuestion(window, env), "the window took no input after Esc");
        QVERIFY2(reader.waitForFinished(20000), "the reader did not end after OK");
        QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
        QCOMPARE(reader.exitCode(), 0);
        QCOMPARE(silent.Connections(), 1); // nothing more was asked after the Cancel
    }
};

FOLIANNE_TEST(TestStartupE2E)
#include "tst_startup.moc"
