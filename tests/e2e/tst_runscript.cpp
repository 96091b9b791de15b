// scripts/run and scripts/demo-stack before anything starts: the ports they
// are given (options and environment), a port in use named with the program
// holding it, and the document handed on to the reader. scripts/run runs in a
// sandbox: copies of the scripts with stand-ins for the setup, the build and
// the reader, so a fault can never install, build or start anything.
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using testmain::FreeLoopbackPort;

namespace {

bool WriteScript(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    f.close();
    return f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

bool CopyScript(const QString& name, const QString& toDir)
{
    return QFile::copy(QStringLiteral(FOLIANNE_SOURCE_DIR "/scripts/") + name, toDir + "/" + name)
        && QFile(toDir + "/" + name).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct TResult {
    int exitCode = -1;
    QString out;
    QString err;
};

TResult RunScript(const QString& script, const QStringList& args, const QProcessEnvironment& env, const QString& dir)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("bash"), QStringList{script} + args);
    if (!p.waitForFinished(60000))
        p.kill();
    TResult r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestRunScript : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString sandbox;  // a copy of the repository's scripts with stand-ins
    QString caller;   // where scripts/run is started from
    QProcessEnvironment env;
    int sandboxes = 0;

    // The sandbox: scripts/run and demo-stack as they are; install-deps, cmake
    // and the built programs are stand-ins that write down how they were called.
    bool MakeSandbox(bool realStack)
    {
        sandbox = tmp.filePath(QStringLiteral("sandbox-%1").arg(++sandboxes));
        const QString scripts = sandbox + "/scripts";
        if (!QDir().mkpath(scripts) || !QDir().mkpath(sandbox + "/build/bin") || !QDir().mkpath(sandbox + "/build/tools")
            || !QDir().mkpath(sandbox + "/stubs"))
            return false;
        bool ok = CopyScript("run", scripts);
        ok = ok && (realStack ? CopyScript("demo-stack", scripts)
                              : WriteScript(scripts + "/demo-stack",
                                            "#!/usr/bin/env bash\n"
                                            "echo \"$*\" >>\"$(dirname \"$0\")/../stack-args\"\n"
                                            "[ \"$1\" = --check-ports ] && exit 0\n"
                                            "while [ $# -gt 0 ]; do [ \"$1\" = --ready-file ] && : >\"$2\"; shift; done\n"));
        // With the real demo-stack nothing may get past its check of the ports.
        ok = ok && WriteScript(scripts + "/install-deps", realStack ? "#!/bin/sh\necho reached-setup >&2\nexit 3\n" : "#!/bin/sh\n");
        ok = ok && WriteScript(sandbox + "/stubs/cmake", "#!/bin/sh\nexit 0\n");
        const QByteArray recordArgs = "#!/bin/sh\n: >\"$0.args\"\nfor a; do printf '%s\\n' \"$a\" >>\"$0.args\"; done\n";
        ok = ok && WriteScript(sandbox + "/build/bin/folianne", recordArgs);
        ok = ok && WriteScript(sandbox + "/build/tools/folianne-validate", recordArgs);
        caller = tmp.filePath("caller");
        ok = ok && QDir().mkpath(caller);
        QFile book(caller + "/book.json");
        ok = ok && book.open(QIODevice::WriteOnly);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", sandbox + "/stubs:" + env.value("PATH"));
        env.insert("DISPLAY", ":98"); // never used: the reader is a stand-in
        for (const char* name : {"FOLIANNE_DOCUMENTS_PORT", "FOLIANNE_IMAGES_PORT", "FOLIANNE_SERVICE_PORT"})
            env.remove(QString::fromLatin1(name));
        return ok;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("ss").isEmpty())
            QSKIP("ss (iproute2) is needed to name the program holding a port");
    }

    // A busy port stops scripts/run before the setup and the build: the port,
    // the program holding it and what the port was for are named, for the
    // ports given as options and through the environment alike.
    void busyPortIsNamedAndNothingStarts_data()
    {
        QTest::addColumn<QString>("busyRole");     // which of the three ports is held
        QTest::addColumn<bool>("sharedPort");      // documents and images on one port
        QTest::addColumn<bool>("viaEnvironment");  // ports given as FOLIANNE_*_PORT
        QTest::addColumn<QString>("roleText");
        QTest::newRow("documents") << "documents" << false << false << "the sample documents";
        QTest::newRow("images, from the environment") << "images" << false << true << "the image server";
        QTest::newRow("service") << "service" << false << false << "the Dalibra stand-in";
        QTest::newRow("documents and images on one port") << "documents" << true << false
                                                          << "the image server and the sample documents";
    }
    void busyPortIsNamedAndNothingStarts()
    {
        QFETCH(QString, busyRole);
        QFETCH(bool, sharedPort);
        QFETCH(bool, viaEnvironment);
        QFETCH(QString, roleText);
        QVERIFY(MakeSandbox(true));
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        int documents = FreeLoopbackPort(), images = FreeLoopbackPort(), service = FreeLoopbackPort();
        (busyRole == "documents" ? documents : busyRole == "images" ? images : service) = holder.serverPort();
        if (sharedPort)
            images = documents;
        QStringList args;
        if (viaEnvironment) {
            env.insert("FOLIANNE_DOCUMENTS_PORT", QString::number(documents));
            env.insert("FOLIANNE_IMAGES_PORT", QString::number(images));
            env.insert("FOLIANNE_SERVICE_PORT", QString::number(service));
        } else {
            args << "--ports" << QStringLiteral("%1,%2,%3").arg(documents).arg(images).arg(service);
        }
        const TResult r = RunScript(sandbox + "/scripts/run", args, env, caller);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(!r.err.contains("reached-setup"), qPrintable(r.err));
        const QString named = QStringLiteral("port %1 is in use (by %2, process %3); it is the port of %4")
                                  .arg(holder.serverPort())
                                  .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15))
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(roleText);
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
        QCOMPARE(r.err.count(" is in use "), 1); // the free ports are not named
        QVERIFY2(r.err.contains("--ports"), qPrintable(r.err));
    }

    // demo-stack itself, started while a port is held, ends without making
    // its data or state folders or starting a server.
    void stackStartsNothingWhenAPortIsBusy()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString data = tmp.filePath("stack-data"), state = tmp.filePath("stack-state");
        const TResult r = RunScript(QStringLiteral(FOLIANNE_SOURCE_DIR "/scripts/demo-stack"),
                                    {"--build", QStringLiteral(FOLIANNE_BUILD_DIR), "--data", data, "--state", state,
                                     "--samples-port", QString::number(FreeLoopbackPort()), "--iiif-port",
                                     QString::number(FreeLoopbackPort()), "--standin-port", QString::number(holder.serverPort())},
                                    QProcessEnvironment::systemEnvironment(), tmp.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("port %1 is in use (by ").arg(holder.serverPort())), qPrintable(r.err));
        QVERIFY2(r.err.contains("nothing was started"), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(data));
        QVERIFY(!QFileInfo::exists(state));
    }

    // What scripts/run hands on: the document to the reader (a file named
    // relative to where the command was started made absolute, anything else
    // as it is), the files to the validator, the ports to the setup.
    void handsOnDocumentAndPorts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("reader");     // the reader's arguments, one a line
        QTest::addColumn<QString>("validator");  // the validator's arguments, one a line
        QTest::addColumn<QString>("stackPorts"); // the ports demo-stack is started with
        const QString defaults = "--samples-port 8181 --iiif-port 8182 --standin-port 8180";
        QTest::newRow("nothing") << QStringList{} << QStringList{} << "" << "" << defaults;
        QTest::newRow("an address") << QStringList{"http://127.0.0.1:1/m.json"} << QStringList{}
                                    << "http://127.0.0.1:1/m.json\n" << "" << defaults;
        QTest::newRow("a relative file after the ports")
            << QStringList{"--ports", "9001,9002,9003", "book.json"} << QStringList{} << "CALLER/book.json\n" << ""
            << "--samples-port 9001 --iiif-port 9002 --standin-port 9003";
        QTest::newRow("a content state, ports from the environment, an option wins")
            << QStringList{"--images-port", "9302", "eyJpZCI6IngifQ"}
            << QStringList{"FOLIANNE_DOCUMENTS_PORT=9201", "FOLIANNE_IMAGES_PORT=9202", "FOLIANNE_SERVICE_PORT=9203"}
            << "eyJpZCI6IngifQ\n" << "" << "--samples-port 9201 --iiif-port 9302 --standin-port 9203";
        QTest::newRow("--ports with an empty place") << QStringList{"--ports", ",,9403"} << QStringList{} << "" << ""
                                                     << "--samples-port 8181 --iiif-port 8182 --standin-port 9403";
        QTest::newRow("validate") << QStringList{"--validate", "book.json", "http://127.0.0.1:1/m.json"} << QStringList{}
                                  << "" << "CALLER/book.json\nhttp://127.0.0.1:1/m.json\n" << "";
    }
    void handsOnDocumentAndPorts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QString, reader);
        QFETCH(QString, validator);
        QFETCH(QString, stackPorts);
        QVERIFY(MakeSandbox(false));
        for (const QString& setting : environment)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        const TResult r = RunScript(sandbox + "/scripts/run", arguments, env, caller);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const bool validating = !validator.isEmpty();
        QCOMPARE(QFileInfo::exists(sandbox + "/build/demo/folianne.args"), !validating);
        QCOMPARE(ReadText(sandbox + "/build/demo/folianne.args"), validating ? QString() : reader.replace("CALLER", caller));
        QCOMPARE(ReadText(sandbox + "/build/tools/folianne-validate.args"), validator.replace("CALLER", caller));
        const QString stackArgs = ReadText(sandbox + "/stack-args");
        if (stackPorts.isEmpty()) {
            QCOMPARE(stackArgs, QString());
        } else {
            // Checked first, then started, with the same ports.
            QCOMPARE(stackArgs.count(stackPorts), 2);
            QVERIFY2(stackArgs.startsWith("--check-ports " + stackPorts), qPrintable(stackArgs));
        }
    }

    // Wrong ports end with a usage error before anything else.
    void refusesWrongPorts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        QTest::newRow("not a number") << QStringList{"--ports", "81a,82,80"} << "--ports takes up to three port numbers";
        QTest::newRow("four ports") << QStringList{"--ports", "1,2,3,4"} << "--ports takes up to three port numbers";
        QTest::newRow("out of range") << QStringList{"--documents-port", "70000"} << "ports are numbers from 1 to 65535";
        QTest::newRow("service shares a port") << QStringList{"--ports", "9501,9502,9502"} << "must differ";
        QTest::newRow("two documents") << QStringList{"a.json", "b.json"} << "one document at a time";
    }
    void refusesWrongPorts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        QVERIFY(MakeSandbox(true));
        const TResult r = RunScript(sandbox + "/scripts/run", arguments, env, caller);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QVERIFY(!r.err.contains("reached-setup"));
    }
};

FOLIANNE_TEST(TestRunScript)
#include "tst_runscript.moc"
