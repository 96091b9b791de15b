#include "app/Environment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

TEnvironment& Environment()
{
    static TEnvironment env;
    return env;
}

QString TEnvironment::ExecutableDir() const
{
    return ExeDir.isEmpty() ? QCoreApplication::applicationDirPath() : ExeDir;
}

QString TEnvironment::ConfigDir(const QString& fileName) const
{
    const QDir exeDir(ExecutableDir());
    if (QFileInfo::exists(exeDir.filePath(fileName)))
        return exeDir.path();
    const QString shared = QDir::cleanPath(exeDir.filePath(QStringLiteral("../share/folianne")));
    if (QFileInfo(QDir(shared).filePath(fileName)).isFile())
        return shared;
    return exeDir.path();
}

QString TEnvironment::ApplicationDataDir() const
{
    return DataDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : DataDir;
}

int TEnvironment::ScreenHeightPx() const
{
    if (ScreenHeight > 0)
        return ScreenHeight;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry().height();
    return 1080;
}

qint64 TEnvironment::NowMs() const { return Clock ? Clock() : QDateTime::currentMSecsSinceEpoch(); }
