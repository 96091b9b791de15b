#pragma once
// The one place for what the program takes from its surroundings: the
// reachability probe address, the executable's folder (and the folder of the
// configuration file), the screen height, the watchdog's clock and the start-up
// probe's time limit. Tests replace any of them.
#include "iiif/TransferLimits.h"

#include <QString>
#include <functional>

struct TEnvironment {
    // Built-in probe: a well-known public web site. The configuration's
    // appSettings/apiUrls/probe replaces it; ProbeOverride replaces both.
    static constexpr const char* BuiltInProbeUrl = "https://www.wikipedia.org/";

    QString ExeDir;        // empty: the folder of the running executable
    QString DataDir;       // empty: the platform's application-data folder (the collection journals)
    QString ProbeOverride; // non-empty: used instead of the configured probe
    int ScreenHeight = 0;  // 0: the height of the primary screen
    int WatchdogIntervalMs = 10000;
    int StartupProbeDeadlineMs = transferlimits::StartupProbeDeadlineMs;
    std::function<qint64()> Clock; // empty: the system clock in milliseconds

    QString ExecutableDir() const;
    // The folder that holds the configuration file: the executable's folder when
    // the file is there, else the installed share folder found from it
    // (<prefix>/share/folianne beside <prefix>/bin, so a moved tree still works),
    // else the executable's folder again, for the "not found" message.
    QString ConfigDir(const QString& fileName) const;
    QString ApplicationDataDir() const;
    int ScreenHeightPx() const;
    qint64 NowMs() const;
};

TEnvironment& Environment();
