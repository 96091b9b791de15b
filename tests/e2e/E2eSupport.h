#pragma once
// What the end-to-end tests share: running commands, a copy of the built
// reader with its configuration, and a virtual X display with xdotool.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace e2e {

// Runs a command to completion; returns its standard output (trimmed).
inline QString Run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                   int timeoutMs = 30000, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(timeoutMs);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A copy of the built reader in a folder of its own, with a configuration
// naming the probe and the service address.
inline bool PrepareReader(QTemporaryDir& dir, const QString& probe, const QString& api, QString* exe)
{
    *exe = dir.filePath("folianne");
    if (!QFile::copy(QStringLiteral(FOLIANNE_BIN), *exe))
        return false;
    QFile cfg(dir.filePath("Folianne.cfg"));
    if (!cfg.open(QIODevice::WriteOnly))
        return false;
    cfg.write(QStringLiteral("<vireo><appSettings><apiUrls><auth>%1</auth><probe>%2</probe></apiUrls></appSettings></vireo>")
                  .arg(api, probe)
                  .toUtf8());
    return true;
}

// Types an address into the reader's address bar and presses Enter.
inline void OpenInAddressBar(const QString& xdotool, const QString& window, const QString& url,
                             const QProcessEnvironment& env)
{
    Run(xdotool, {"windowfocus", "--sync", window}, env);
    Run(xdotool, {"mousemove", "--window", window, "400", "25", "click", "1"}, env);
    Run(xdotool, {"type", "--delay", "5", url}, env);
    Run(xdotool, {"key", "Return"}, env);
}

inline const char* const MainWindowName = "^Folianne v1\\.0\\.6$";
inline const char* const QuestionName = "^Folianne$";

// Starts the reader and waits until its main window is on the screen; the
// window's id, or empty when it did not come up.
inline QString StartReader(QProcess& reader, const QString& exe, const QString& xdotool, const QProcessEnvironment& env)
{
    reader.setProcessEnvironment(env);
    reader.start(exe, {});
    if (!reader.waitForStarted())
        return QString();
    return Run(xdotool, {"search", "--sync", "--onlyvisible", "--name", MainWindowName}, env, 30000).split('\n').first();
}

// An Xvfb display of the test's own, and xdotool to drive it.
class TVirtualDisplay {
public:
    ~TVirtualDisplay() { Stop(); }

    // Empty when it started; otherwise why not (the caller skips).
    QString Start()
    {
        const QString xvfbPath = QStandardPaths::findExecutable("Xvfb");
        xdotool = QStandardPaths::findExecutable("xdotool");
        if (xvfbPath.isEmpty() || xdotool.isEmpty())
            return QStringLiteral("Xvfb and xdotool are needed");
        FXvfb.start(xvfbPath, {"-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"});
        if (!FXvfb.waitForStarted())
            return QStringLiteral("Xvfb did not start");
        QElapsedTimer t;
        t.start();
        while (!FXvfb.canReadLine() && t.elapsed() < 15000)
            FXvfb.waitForReadyRead(100);
        display = ":" + QString::fromUtf8(FXvfb.readLine()).trimmed();
        return display.size() > 1 ? QString() : QStringLiteral("Xvfb did not name its display");
    }
    void Stop()
    {
        if (FXvfb.state() != QProcess::NotRunning) {
            FXvfb.terminate();
            FXvfb.waitForFinished(5000);
        }
    }
    // The environment for a program on this display.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.remove("QT_QPA_PLATFORM");
        // The reader's kept settings (recent documents) go to a folder of the display's own.
        env.insert("XDG_CONFIG_HOME", FConfigDir.path());
        return env;
    }
    // The first visible window with that name now, or empty.
    QString VisibleWindow(const char* name, const QProcessEnvironment& env) const
    {
        return Run(xdotool, {"search", "--onlyvisible", "--name", name}, env, 5000).split('\n').first();
    }

    QString display;
    QString xdotool;

private:
    QTemporaryDir FConfigDir;
    QProcess FXvfb;
};

} // namespace e2e
