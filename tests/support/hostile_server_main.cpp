// The hostile loopback server as a program, for trying the reader by hand:
//   hostile-server [--good FILE]
// prints its base URL and serves until it is killed. --good serves FILE's
// bytes at every path that is not one of the hostile ones.
#include "support/HostileServer.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    THostileServer server;
    const QStringList args = app.arguments();
    const int good = int(args.indexOf(QStringLiteral("--good")));
    if (good > 0 && good + 1 < args.size()) {
        QFile f(args.at(good + 1));
        if (f.open(QIODevice::ReadOnly))
            server.SetBody(f.readAll());
    }
    std::printf("%s\n", server.Url(QString()).toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
