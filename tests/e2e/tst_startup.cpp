// The built reader under a virtual X display, driven with real input events.
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs a command to completion; returns its standard output (trimmed).
QString Run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeoutMs = 30000,
            int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(timeoutMs);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestStartupE2E : public QObject {
    Q_OBJECT
    QProcess xvfb;
    QString display;
    QString xdotool;

private slots:
    void initTestCase()
    {
        const QString xvfbPath = QStandardPaths::findExecutable("Xvfb");
        xdotool = QStandardPaths::findExecutable("xdotool");
        if (xvfbPath.isEmpty() || xdotool.isEmpty())
            QSKIP("Xvfb and xdotool are needed");
        xvfb.start(xvfbPath, {"-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.waitForReadyRead(100), 15000);
        display = ":" + QString::fromUtf8(xvfb.readLine()).trimmed();
        QVERIFY(display.size() > 1);
    }
    void cleanupTestCase()
    {
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        }
    }

    void startsShowsAndClosesWithItsQuestion()
    {
        TTestServer server;
        server.Reply("/probe", 200, "ok", "text/plain");
        QTemporaryDir dir;
        const QString exe = dir.filePath("folianne");
        QVERIFY(QFile::copy(QStringLiteral(FOLIANNE_BIN), exe));
        QFile cfg(dir.filePath("Folianne.cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral("<vireo><appSettings><apiUrls><auth></auth><probe>%1</probe></apiUrls></appSettings></vireo>")
                      .arg(server.Url("/probe"))
                      .toUtf8());
        cfg.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.remove("QT_QPA_PLATFORM");
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start(exe, {});
        QVERIFY(reader.waitForStarted());

        const QString window = Run(xdotool, {"search", "--sync", "--name", "^Folianne v1\\.0\\.6$"}, env, 30000);
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        QTRY_VERIFY_WITH_TIMEOUT(server.Hits("/probe") >= 1, 5000);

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
};

FOLIANNE_TEST(TestStartupE2E)
#include "tst_startup.moc"
