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

    // A manifest of a million empty canvases (3 MB) is refused before any
    // canvas is read: one fatal line, little memory. First among the tests,
    // so that the peak of the children waited for is this one's.
    void tooManyCanvases_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("version 2") << J("{'@context':'http://iiif.io/api/presentation/2/context.json',"
                                        "'@type':'sc:Manifest','sequences':[{'canvases':[")
                                   << QByteArray("]}]}");
        QTest::newRow("version 3") << J("{'@context':'http://iiif.io/api/presentation/3/context.json',"
                                        "'id':'https://x/m','type':'Manifest','label':{'en':['M']},'items':[")
                                   << QByteArray("]}");
    }
    void tooManyCanvases()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, tail);
        QByteArray manifest = head;
        manifest.reserve(head.size() + 3000000 + tail.size());
        for (int i = 0; i < 1000000; ++i)
            manifest += i ? ",{}" : "{}";
        manifest += tail;
        const QString source = Write(QStringLiteral("million.json"), manifest);
        QElapsedTimer t;
        t.start();
        auto p = Start({source});
        const TRun r = Finish(*p, t);
        QCOMPARE(r.status, 1);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() <= 8, qPrintable(r.out.left(2000)));
        QVERIFY2(lines.contains(QStringLiteral("FATAL ERROR:  The document has more than 100,000 canvases.")),
                 qPrintable(r.out));
        QCOMPARE(lines.last(), QStringLiteral("Result for %1: not valid, 1000000 canvases").arg(source));
        QVERIFY2(ChildrenPeakMb() < 400, qPrintable(QStringLiteral("%1 MB").arg(ChildrenPeakMb())));
        QVERIFY2(r.ms < 20000, qPrintable(QString::number(r.ms)));
    }

    void unreadable_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<qint64>("peakMb"); // of every child so far: the tightest row comes first
        // A chunk of 2^63-1 bytes sent as fast as it is read: the body is
        // counted as it comes, and held up to the cap only.
        QTest::newRow("one endless chunk") << server.Url("/huge-chunk") << "the reply is larger than 256 MB" << qint64(400);
        QTest::newRow("endless chunked body") << server.Url("/endless") << "the reply is larger than 256 MB" << qint64(600);
        QTest::newRow("gzip bomb") << server.Url("/bomb") << "the reply is larger than 256 MB" << qint64(600);
        QTest::newRow("2 GB announced, tiny body") << server.Url("/huge-length") << "the reply is larger than 256 MB"
                                                   << qint64(600);
        QTest::newRow("redirect loop") << server.Url("/loop") << "redirect" << qint64(600);
        QTest::newRow("a device that never ends") << "/dev/zero" << "not a file" << qint64(600);
    }
    void unreadable()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        QFETCH(qint64, peakMb);
        QElapsedTimer t;
        t.start();
        auto p = Start({source});
        const TRun r = Finish(*p, t);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(reason, Qt::CaseInsensitive), qPrintable(r.err));
        QVERIFY(r.ms < 60000);
        QVERIFY2(ChildrenPeakMb() < peakMb, qPrintable(QString::number(ChildrenPeakMb())));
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
