// folianne-validate against servers that misbehave: every reply gets its
// verdict (exit 2 with a reason for what cannot be read, exit 0 for texts that
// are odd but readable) within 150 s and in bounded memory, with the
// program's own limits.
#include "support/HostileServer.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/resource.h>

namespace {

QByteArray Manifest(const QByteArray& width = "100", const QByteArray& extra = {})
{
    return R"({"@context":"http://iiif.io/api/presentation/2/context.json","@type":"sc:Manifest",)" + extra
        + R"("sequences":[{"canvases":[{"label":"p. 1","width":)" + width + R"(,"height":50}]}]})";
}

struct TRun {
    int status = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

std::unique_ptr<QProcess> Start(const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral(FOLIANNE_VALIDATE_BIN), args);
    return p;
}

TRun Finish(QProcess& p, const QElapsedTimer& since)
{
    p.waitForFinished(170000);
    TRun r;
    r.ms = since.elapsed();
    r.status = p.state() == QProcess::NotRunning ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    if (p.state() != QProcess::NotRunning)
        p.kill();
    return r;
}

// Peak resident memory of the largest child waited for so far, in MB.
qint64 ChildrenPeakMb()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

class TestValidateHostile : public QObject {
    Q_OBJECT
    THostileServer server;
    QTemporaryDir dir;

    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }

private slots:
    void initTestCase()
    {
        THostileServer::GzipBomb();
        server.SetBody(Manifest());
    }

    void unreadable_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::newRow("endless chunked body") << server.Url("/endless") << "the reply is larger than 256 MB";
        QTest::newRow("gzip bomb") << server.Url("/bomb") << "the reply is larger than 256 MB";
        QTest::newRow("2 GB announced, tiny body") << server.Url("/huge-length") << "the reply is larger than 256 MB";
        QTest::newRow("redirect loop") << server.Url("/loop") << "redirect";
        QTest::newRow("a file that never ends") << "/dev/zero" << "larger than 256 MB";
    }
    void unreadable()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        QElapsedTimer t;
        t.start();
        auto p = Start({source});
        const TRun r = Finish(*p, t);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(reason, Qt::CaseInsensitive), qPrintable(r.err));
        QVERIFY(r.ms < 60000);
        QVERIFY2(ChildrenPeakMb() < 600, qPrintable(QString::number(ChildrenPeakMb())));
    }

    // Replies that stall end at the idle limit or the deadline; run side by side.
    void stalling()
    {
        const QStringList paths{"/trickle", "/held", "/silent"};
        const QStringList reasons{"no complete reply within 120 s", "no data for 60 s", "no data for 60 s"};
        QElapsedTimer t;
        t.start();
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const QString& path : paths)
            runs.push_back(Start({server.Url(path)}));
        for (int i = 0; i < paths.size(); ++i) {
            const TRun r = Finish(*runs[size_t(i)], t);
            QCOMPARE(r.status, 2);
            QVERIFY2(r.err.contains(reasons[i]), qPrintable(r.err));
            QVERIFY2(r.ms < 150000, qPrintable(QString::number(r.ms)));
        }
        QVERIFY(ChildrenPeakMb() < 600);
    }

    void readable_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("warning"); // a line the output must hold, or empty
        QByteArray deep;
        for (int i = 0; i < 40; ++i)
            deep += (i ? "," : "") + QByteArray(4000, '[') + QByteArray(4000, ']');
        QTest::newRow("length shorter than the body") << server.Url("/short-length") << "";
        QTest::newRow("byte-order mark") << Write("bom.json", "\xEF\xBB\xBF" + Manifest()) << "";
        QTest::newRow("lone surrogate escape")
            << Write("surrogate.json", Manifest("100", R"("label":"a\ud800b",)")) << "";
        QTest::newRow("deep nesting in an unknown member")
            << Write("deep.json", Manifest("100", "\"x-deep\":[" + deep + "],")) << "";
        QTest::newRow("canvas width 1e12") << Write("wide.json", Manifest("1e12"))
                                           << "WARNING:  Missing dimensions in the canvas property. - width Canvas number:  0";
    }
    void readable()
    {
        QFETCH(QString, source);
        QFETCH(QString, warning);
        QElapsedTimer t;
        t.start();
        auto p = Start({source});
        const TRun r = Finish(*p, t);
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.contains(QStringLiteral("Result for %1: valid, 1 canvases").arg(source)));
        if (!warning.isEmpty())
            QVERIFY(r.out.contains(warning));
    }
};

FOLIANNE_TEST(TestValidateHostile)
#include "tst_validate_hostile.moc"
