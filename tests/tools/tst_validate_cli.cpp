// folianne-validate as scripts use it: output lines and exit status.
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

// One finished run of the tool: its exit code, its standard output split into lines, and its
// standard error kept whole.
struct TRun {
    int status;
    QStringList out;
    QString err;
};

// Runs the tool with args and waits up to 60 s. One trailing newline is chopped before splitting,
// so "a\nb\n" gives ["a","b"] and not a last empty entry. An empty output gives [""], which is why
// the 404 row expects an empty last line.
TRun Run(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(FOLIANNE_VALIDATE_BIN), args);
    p.waitForFinished(60000);
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return {p.exitCode(), out.split(QLatin1Char('\n')), QString::fromUtf8(p.readAllStandardError())};
}

const QByteArray kValid = J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Manifest',"
                            "'sequences':[{'canvases':[{'label':'P\\u0159\\u00edb\\u011bh','width':1,'height':2},{'width':3}]}]}");
// A collection that lists nothing; exitStatus expects it reported as "not valid, 0 canvases".
const QByteArray kCollection = J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Collection'}");
// Two manifest entries, one with no @type, and one collection. The expected "2 manifests, 1
// collection" shows that the untyped entry is still counted as a manifest.
const QByteArray kListing = J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Collection',"
                              "'manifests':[{'@id':'http://x/a.json','@type':'sc:Manifest'},{'@id':'http://x/b.json'}],"
                              "'collections':[{'@id':'http://x/c.json','@type':'sc:Collection'}]}");
// A Presentation 3 manifest whose one canvas has a painting annotation; the expected result is
// "valid, 1 canvases".
const QByteArray kManifest3 = J("{'@context':'http://iiif.io/api/presentation/3/context.json','id':'http://x/m3',"
                                "'type':'Manifest','label':{'en':['Three']},'items':[{'id':'http://x/c1','type':'Canvas',"
                                "'width':10,'height':20,'items':[{'id':'http://x/p1','type':'AnnotationPage','items':[{"
                                "'id':'http://x/a1','type':'Annotation','motivation':'painting','target':'http://x/c1',"
                                "'body':{'id':'http://x/i.jpg','type':'Image'}}]}]}]}");

} // namespace

// The folder and server are shared by every test function, and routes added by one test stay for
// the next.
class TestValidateCli : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    TTestServer server;

    // Returns the full path of the written file, which is both the tool's argument and the name in
    // the expected "Result for" line.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }

private slots:
    void validFileAndUrl()
    {
        const QString file = Write("book.json", kValid);
        const TRun r = Run({file});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, (QStringList{
                            "INFO:  Manifest declared as IIIF Presentation API version 2.x.",
                            "INFO:  Manifest is declared.",
                            "INFO:  Sequences found.",
                            "INFO:  Canvas found.",
                            "INFO:  Label present in canvas Canvas number:  0",
                            "INFO:  Dimensions found in canvas. width Canvas number:  0",
                            "INFO:  Dimensions found in canvas. height Canvas number:  0",
                            QString::fromUtf8("WARNING:  Missing label in the canvas property. Using default „-“ instead. Canvas number:  1"),
                            "INFO:  Dimensions found in canvas. width Canvas number:  1",
                            "WARNING:  Missing dimensions in the canvas property. - height Canvas number:  1",
                            "Result for " + file + ": valid, 2 canvases",
                        }));

        // The same bytes served over HTTP; only the result line is compared, and it names the URL
        // as it was given.
        server.Reply("/m.json", 200, kValid);
        const TRun u = Run({server.Url("/m.json")});
        QCOMPARE(u.status, 0);
        QCOMPARE(u.out.last(), "Result for " + server.Url("/m.json") + ": valid, 2 canvases");
    }

    // Files and routes are made here, so they exist before exitStatus runs each row.
    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<bool>("reasonOnStderr");
        server.Reply("/gone.json", 404, "<html>gone</html>", "text/html");
        const QString valid = Write("v.json", kValid);
        const QString collection = Write("c.json", kCollection);
        const QString missing = dir.filePath("missing.json");
        // A valid and a not-valid source together give exit 1. Results come in argument order, so
        // the last line is the collection's.
        QTest::newRow("invalid") << QStringList{valid, collection} << 1 << "Result for " + collection + ": not valid, 0 canvases" << false;
        // The missing file raises the status to 2 and writes its reason to stderr with no result
        // line, so the last stdout line is still the collection's.
        QTest::newRow("unreadable file") << QStringList{collection, missing} << 2 << "Result for " + collection + ": not valid, 0 canvases" << true;
        // Nothing reaches stdout, so Run's split yields [""] and the expected last line is empty.
        QTest::newRow("404 URL") << QStringList{server.Url("/gone.json")} << 2 << "" << true;
        // A collection lists manifests: nothing to show, nothing wrong.
        const QString listing = Write("l.json", kListing);
        QTest::newRow("collection") << QStringList{valid, listing} << 0 << "Result for " + listing + ": collection, 2 manifests, 1 collection" << false;
        const QString three = Write("m3.json", kManifest3);
        QTest::newRow("Presentation 3 manifest") << QStringList{three} << 0 << "Result for " + three + ": valid, 1 canvases" << false;
    }
    // Also checks that no line reports invalid JSON, which shows the HTML body of the 404 reply
    // was never parsed as a manifest.
    void exitStatus()
    {
        QFETCH(QStringList, sources);
        QFETCH(int, status);
        QFETCH(QString, lastLine);
        QFETCH(bool, reasonOnStderr);
        const TRun r = Run(sources);
        QCOMPARE(r.status, status);
        QCOMPARE(r.out.last(), lastLine);
        QCOMPARE(!r.err.isEmpty(), reasonOnStderr);
        for (const QString& line : r.out)
            QVERIFY(!line.startsWith("ERROR:  Invalid JSON!"));
    }

    // What is not a plain file is refused at once, without waiting on it.
    void notAFile_data()
    {
        QTest::addColumn<QString>("source");
        const QString fifo = dir.filePath("pipe.json");
        // A named pipe with no writer: opening it for reading would block, so the 5 s limit below
        // shows the tool refuses it without opening it.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QTest::newRow("pipe with no writer") << fifo;
        QTest::newRow("folder") << dir.path();
        QTest::newRow("endless device") << "/dev/zero";
    }
    void notAFile()
    {
        QFETCH(QString, source);
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(QStringLiteral(FOLIANNE_VALIDATE_BIN), {source});
        // Kills a child still running, so a hang fails this row without outliving the test.
        const bool ended = p.waitForFinished(5000);
        if (!ended)
            p.kill();
        QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms").arg(t.elapsed())));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        // The exact message with the program's name in front, and an empty stdout: a refused
        // source gets no result line at all.
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
                 QStringLiteral("folianne-validate: cannot read %1: not a file\n").arg(source));
        QVERIFY(p.readAllStandardOutput().isEmpty());
    }

    // Every Presentation 3 document of the cookbook: its manifests are valid,
    // its collections listed.
    void presentation3Fixtures()
    {
        // An empty path means the shared fixtures folder is absent.
        const QString p3 = testmain::SharedFixture(QStringLiteral("p3"));
        if (p3.isEmpty())
            QSKIP("../shared/fixtures is not available");
        const QStringList files = QDir(p3).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        // At least 20 files, so an almost empty folder cannot pass.
        QVERIFY(files.size() >= 20);
        QStringList sources;
        for (const QString& file : files)
            sources << QDir(p3).filePath(file);
        const TRun r = Run(sources);
        QCOMPARE(r.status, 0);
        int results = 0;
        for (const QString& line : r.out) {
            if (!line.startsWith("Result for "))
                continue;
            ++results;
            // Collections are known by their file name. Each one must end at "2 manifests", with
            // no collection count after it.
            const bool collection = line.contains("-collection.json: ");
            QVERIFY2(collection ? line.endsWith(": collection, 2 manifests") : line.contains(": valid, "), qPrintable(line));
        }
        // Exactly one result line per file.
        QCOMPARE(results, files.size());
    }

    void help()
    {
        const TRun r = Run({"--help"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.join('\n').contains("Usage: folianne-validate FILE-OR-URL..."));
        for (const QString option : {"--pictures [--lang TAG] [--fetch]", "--recursive [--jobs N] [--json]"})
            QVERIFY2(r.out.join('\n').contains(option), qPrintable(option));
        // Wrong options are refused.
        QCOMPARE(Run({"--jobs", "0", "--recursive", "x"}).status, 2);
        QCOMPARE(Run({"--pictures", "a", "b"}).status, 2);
        QCOMPARE(Run({"--bogus", "a"}).status, 2);
        QCOMPARE(Run({}).status, 2);
    }
};

FOLIANNE_TEST(TestValidateCli)
#include "tst_validate_cli.moc"
