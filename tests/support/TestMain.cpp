/*
 * Holds the registry that test classes add themselves to and helpers for shared fixtures, the
 * service binary path and free ports. It also holds the main that runs each registered class
 * through QTest::qExec and exits 1 on any failure.
 */
#include "support/TestMain.h"
#include "support/PrivateFolders.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>
#include <cstring>

namespace testmain {

std::vector<TEntry>& Registry()
{
    // A function-local static, so registrars in other files can add to it during static
    // initialization, whatever order the files initialize in.
    static std::vector<TEntry> entries;
    return entries;
}

QString SharedDir()
{
    const QByteArray env = qgetenv("FOLIANNE_SHARED_DIR");
    const QString dir = env.isEmpty() ? QStringLiteral(FOLIANNE_SHARED_DIR) : QString::fromLocal8Bit(env);
    return QFileInfo(dir).isDir() ? QDir(dir).absolutePath() : QString();
}

QString SharedFixture(const QString& relative)
{
    const QString dir = SharedDir();
    if (dir.isEmpty())
        return {};
    const QString path = dir + QStringLiteral("/fixtures/") + relative;
    return QFileInfo::exists(path) ? path : QString();
}

QString StandinBin()
{
#ifdef DALIBRA_STANDIN_BIN
    return QStringLiteral(DALIBRA_STANDIN_BIN);
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/dalibra-standin");
#endif
}

int FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The probe closes on return, so the port is free only until something else binds it.
    return probe.serverPort();
}

} // namespace testmain

int main(int argc, char** argv)
{
    // Made before QApplication, so everything the application sets up sees the private XDG
    // folders.
    testmain::TPrivateFolders folders;
    QApplication app(argc, argv);
    QString only;
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // Only the first argument can name a class, and only when it is not an option and has no
        // '('. Every other argument goes to each qExec call.
        if (only.isEmpty() && argv[i][0] != '-' && std::strchr(argv[i], '(') == nullptr
            && i == 1) {
            only = QString::fromLocal8Bit(argv[i]);
            continue;
        }
        args.push_back(argv[i]);
    }
    int failures = 0;
    for (const auto& entry : testmain::Registry()) {
        if (!only.isEmpty() && only != QLatin1String(entry.name))
            continue;
        auto object = entry.make();
        failures += QTest::qExec(object.get(), int(args.size()), args.data());
    }
    return failures == 0 ? 0 : 1;
}
