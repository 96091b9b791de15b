// folianne-validate --pictures tells what the reader shows: every published
// manifest of ../shared/fixtures is read by the tool and opened by the
// reader's document, both from loopback, and their pictures agree.
#include "app/LoopbackHosts.h"
#include "document/Document.h"
#include "iiif/LanguageValue.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each non-empty line of stdout is parsed as JSON. A line that does not parse becomes an empty
// object and so fails the comparisons on it.
struct TPicturesRun {
    int status = -1;
    QList<QJsonObject> lines;
    QString err;
};

// Sets LC_ALL=C, so the tool's system language is fixed. The "system language (C: English)" row
// depends on this.
TPicturesRun RunPictures(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(FOLIANNE_VALIDATE_BIN), QStringList{"--pictures"} + args);
    p.waitForFinished(120000);
    TPicturesRun run;
    run.status = p.exitCode();
    run.err = QString::fromUtf8(p.readAllStandardError());
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            run.lines << QJsonDocument::fromJson(line).object();
    return run;
}

// A row's image service: its Image API request less region, size, rotation and quality.
QString ServiceOf(const TPictureRow& row)
{
    if (row.DumbImg || row.ImageApiVersion == 0)
        return {};
    QStringList parts = row.ResId.split(u'/');
    return parts.mid(0, parts.size() - 4).join(u'/');
}

// What the window shows for a row: a picture, or the failed mark and its tooltip.
// "canvas | version | service" of a picture shown.
QString Shown(const QString& canvas, int version, const QString& service)
{
    // Both the tool's list and the window's list are built with this, so they are compared as
    // plain strings.
    return QStringLiteral("%1 | %2 | %3").arg(canvas).arg(version).arg(service);
}

} // namespace

class TestValidatePictures : public QObject {
    Q_OBJECT

private slots:
    // The reader's document prefers English here, and the list is set back to empty after the last
    // test.
    void initTestCase() { SetPreferredLanguages({QStringLiteral("en")}); }
    void cleanupTestCase() { SetPreferredLanguages({}); }

    // Labels whole, in the language asked for, else the system's; the
    // service's id and version as the manifest gives them.
    void labelsAndServices_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("first");
        // With no --lang, LC_ALL=C makes the tool pick the "en" value "Page one"; --lang de picks
        // "Seite eins".
        QTest::newRow("system language (C: English)") << QStringList() << "Page one";
        QTest::newRow("--lang de") << QStringList{"--lang", "de"} << "Seite eins";
    }
    void labelsAndServices()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, first);
        QTemporaryDir dir;
        QFile f(dir.filePath("m.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QString longLabel = QString("A label longer than fifty characters, which the gallery cell cuts short");
        f.write(J("{'@context':'http://iiif.io/api/presentation/2/context.json','@id':'http://x/m','@type':'sc:Manifest',"
                  "'label':'M','sequences':[{'canvases':["
                  "{'@id':'http://x/c0','label':[{'@value':'Seite eins','@language':'de'},{'@value':'Page one','@language':'en'}],"
                  "'width':10,'height':10,'images':[{'@type':'oa:Annotation','motivation':'sc:painting','on':'http://x/c0',"
                  "'resource':{'@id':'http://x/i0/full/full/0/default.jpg','@type':'dctypes:Image','service':"
                  "{'@context':'http://iiif.io/api/image/2/context.json','@id':'http://x/i0/','profile':'http://iiif.io/api/image/2/level1.json'}}}]},"
                  "{'@id':'http://x/c1','label':'") + longLabel.toUtf8() + J("','width':10,'height':10,'images':[{'@type':'oa:Annotation',"
                  "'motivation':'sc:painting','on':'http://x/c1','resource':{'@id':'http://x/plain.jpg','@type':'dctypes:Image'}}]}]}]}"));
        f.close();
        // args has the file appended to it, after any --lang options.
        const TPicturesRun r = RunPictures(args << f.fileName());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.lines.size(), 2);
        QCOMPARE(r.lines[0].value("label").toString(), first);
        QCOMPARE(r.lines[0].value("canvas").toString(), QString("http://x/c0"));
        QCOMPARE(r.lines[0].value("image").toString(), QString("http://x/i0/full/full/0/default.jpg"));
        // The manifest gives the service id with a trailing slash; the tool reports it without
        // one, and version 2 comes from the service's context.
        QCOMPARE(r.lines[0].value("service").toString(), QString("http://x/i0"));
        QCOMPARE(r.lines[0].value("version").toInt(), 2);
        QCOMPARE(r.lines[0].value("shown").toBool(), true);
        QCOMPARE(r.lines[1].value("label").toString(), longLabel);
        QCOMPARE(r.lines[1].value("index").toInt(), 1);
        // Canvas 1 has a plain image with no service, so both service and version are empty or
        // zero.
        QCOMPARE(r.lines[1].value("service").toString(), QString());
        QCOMPARE(r.lines[1].value("version").toInt(), 0);
        QCOMPARE(r.lines[1].value("image").toString(), QString("http://x/plain.jpg"));
    }

    // One row for each fixture in both folders. A single placeholder row is added when there are
    // none, so the test shows a skip instead of running no rows.
    void agreesWithTheReader_data()
    {
        QTest::addColumn<QString>("file");
        int rows = 0;
        for (const QString folder : {"manifests", "p3"}) {
            const QString dir = testmain::SharedFixture(folder);
            if (dir.isEmpty())
                continue;
            for (const QString& f : QDir(dir).entryList({"*.json"}, QDir::Files, QDir::Name)) {
                QTest::newRow(qPrintable(folder + "/" + f)) << dir + "/" + f;
                ++rows;
            }
        }
        if (rows == 0)
            QTest::newRow("no fixtures") << QString();
    }
    void agreesWithTheReader()
    {
        QFETCH(QString, file);
        if (file.isEmpty())
            QSKIP("../shared/fixtures is not available");
        // A fresh server for each row. The fixture is served after hosts.Rewrite, and the reader
        // and the tool both load the same loopback URL.
        TTestServer server;
        TLoopbackHosts hosts(server);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        server.Reply("/m.json", 200, hosts.Rewrite(f.readAll()));
        const QString url = server.Url("/m.json");

        TDocument document{QImage()};
        QSignalSpy loaded(&document, &TDocument::loaded);
        QSignalSpy failed(&document, &TDocument::failed);
        QSignalSpy collection(&document, &TDocument::collectionOpened);
        document.Load(url, false, NotCancellable);
        // Waits until exactly one of the three outcomes has been signalled.
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() + failed.size() + collection.size() == 1, 120000);
        if (collection.size() == 1)
            QSKIP("a collection: no canvases of its own");

        const TPicturesRun fetched = RunPictures({"--fetch", "--lang", "en", url});
        // Exit 1 (not valid) is accepted, but exit 2 (cannot be read) fails the row.
        QVERIFY2(fetched.status == 0 || fetched.status == 1, qPrintable(fetched.err));
        // Without --fetch no information document is asked for.
        server.ClearLog();
        const TPicturesRun read = RunPictures({"--lang", "en", url});
        for (const TRecordedRequest& r : server.Requests())
            QVERIFY2(!r.path.endsWith("/info.json"), qPrintable(r.path));

        // One line per canvas, in order.
        for (int i = 0; i < fetched.lines.size(); ++i)
            QCOMPARE(fetched.lines[i].value("index").toInt(-1), i);
        // The reader failed. This passes if the tool exited non-zero, printed no lines, or gave a
        // reason on some line; otherwise the reader's failure message is shown.
        if (loaded.isEmpty()) {
            // The reader shows nothing of it: the tool tells why.
            bool told = fetched.status != 0 || fetched.lines.isEmpty();
            for (const QJsonObject& line : fetched.lines)
                told = told || !line.value("reason").toString().isEmpty();
            QVERIFY2(told, qPrintable(failed.first().first().value<TLoadFailure>().message));
            return;
        }
        // Every canvas is a page of the window, so the tool has a line for each.
        QCOMPARE(fetched.lines.size(), document.PictureCount());

        // The pictures shown, in order, with their service; labels begin as the row's.
        QStringList tool;
        QStringList window;
        QHash<QString, QJsonObject> byCanvas;
        // Lines are indexed by canvas id for the label and reason checks; only lines marked shown
        // go into the tool's list.
        for (const QJsonObject& line : fetched.lines) {
            byCanvas.insert(line.value("canvas").toString(), line);
            if (line.value("shown").toBool())
                tool << Shown(line.value("canvas").toString(), line.value("version").toInt(),
                              line.value("service").toString());
        }
        for (int i = 0; i < document.PictureCount(); ++i) {
            const TPictureRow& row = document.Picture(i);
            const QJsonObject line = byCanvas.value(row.CanvasId);
            // Rows with no canvas id have no line to look up, so their label is not compared.
            if (!row.CanvasId.isEmpty())
                QCOMPARE(line.value("label").toString(), row.pLabel);
            if (row.Shown()) {
                // Rows marked DumbImg count as version 0, which matches what the tool reports for
                // a picture with no Image API.
                window << Shown(row.CanvasId, row.DumbImg ? 0 : row.ImageApiVersion, ServiceOf(row));
            } else if (!row.CanvasId.isEmpty()) {
                // The default true makes a line with no "shown" key fail.
                QCOMPARE(line.value("shown").toBool(true), false);
                QCOMPARE(line.value("reason").toString(), row.NotShownReason());
            }
        }
        QCOMPARE(tool, window);
        // Served from loopback every information document answers: the
        // manifest alone tells the same.
        QCOMPARE(read.lines, fetched.lines);
    }
};

FOLIANNE_TEST(TestValidatePictures)
#include "tst_validate_pictures.moc"
