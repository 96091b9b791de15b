#pragma once
// Shared set-up for main-window tests: a folder standing in for the
// executable's, with a configuration whose probe points at a loopback server.
#include "app/Environment.h"
#include "app/MainForm.h"
#include "service/CollectionSync.h"
#include "support/ScriptedPrompt.h"
#include "support/TestServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TAppFixture {
public:
    TAppFixture()
    {
        server.Reply("/probe", 200, "ok", "text/plain");
        Environment() = TEnvironment();
        Environment().ExeDir = dir.path();
        Environment().DataDir = dir.filePath(QStringLiteral("data"));
        WriteConfig(server.Url("/probe"));
    }
    ~TAppFixture() { Environment() = TEnvironment(); }

    void WriteConfig(const QString& probe, const QString& auth = QString())
    {
        WriteRaw(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vireo><appSettings><apiUrls>"
                                "<auth>%1</auth><probe>%2</probe></apiUrls></appSettings></vireo>\n")
                     .arg(auth, probe)
                     .toUtf8());
    }
    void WriteRaw(const QByteArray& bytes)
    {
        QFile f(dir.filePath(QStringLiteral("Folianne.cfg")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    void RemoveConfig() { QFile::remove(dir.filePath(QStringLiteral("Folianne.cfg"))); }
    // A probe address where nothing listens.
    static QString DeadProbe() { return QStringLiteral("http://127.0.0.1:9/"); }

    QTemporaryDir dir;
    TTestServer server;
};

// Waits until the window's start-up (shown, the network probed) has ended;
// false when it has not within the time.
inline bool WaitStartup(TMainForm& form, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&form] { return form.StartupDone(); }, timeoutMs);
}

// Every prompt of the installed scripted prompt has been answered (answers
// come from the event loop).
inline bool PromptsAnswered()
{
    const auto* scripted = dynamic_cast<const TScriptedPrompt*>(&Prompt());
    return !scripted || scripted->Idle();
}

// Waits until the window's open under way (pictures filling in included), its
// picture download and its save of the collection have ended and the prompts
// have been answered; false when they have not within the time.
inline bool WaitIdle(TMainForm& form, int timeoutMs = 30000)
{
    return QTest::qWaitFor(
        [&form] {
            return form.Opening().Stage() == TOpenStage::None && !form.Document()->PictureLoading()
                && !form.CollectionSync().Saving() && PromptsAnswered();
        },
        timeoutMs);
}
