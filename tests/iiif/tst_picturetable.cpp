// Filling the picture table and the picture cache from manifests served on loopback.
#include "iiif/PictureFill.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QTest>

namespace {

QByteArray Manifest(const QByteArray& canvases)
{
    return J("{'@context':'http://iiif.io/api/presentation/2/context.json','@type':'sc:Manifest',"
           "'label':'m','sequences':[{'canvases':[") + canvases + "]}]}";
}

// A canvas whose image service has the Image API 1 context (no information
// document; asked in Image API 1 syntax).
QByteArray ServiceCanvas(const QByteArray& label, const QByteArray& serviceId, const QByteArray& extra = {})
{
    return J("{'label':'") + label + J("','width':10,'height':20,") + extra +
           J("'images':[{'@type':'oa:Annotation','motivation':'sc:painting','resource':{'@id':'") + serviceId +
           J("/full/full/0/default.jpg','service':{'@context':'http://iiif.io/api/image/1/context.json','@id':'") +
           serviceId + J("'}}}]}");
}

QByteArray PlainCanvas(const QByteArray& label, const QByteArray& url)
{
    return J("{'label':'") + label +
           J("','images':[{'@type':'oa:Annotation','motivation':'sc:painting','resource':{'@id':'") + url + J("'}}]}");
}

// A canvas whose image service has the Image API 2 context: its information document is fetched.
QByteArray Image2Canvas(const QByteArray& label, const QByteArray& serviceId)
{
    return J("{'label':'") + label + J("','width':10,'height':20,'images':[{'@type':'oa:Annotation','motivation':'sc:painting',"
           "'resource':{'@id':'") + serviceId + J("/full/full/0/default.jpg','service':{'@context':'http://iiif.io/api/image/2/context.json','@id':'") +
           serviceId + J("'}}}]}");
}

} // namespace

class TestPictureTable : public QObject {
    Q_OBJECT
    TTestServer server;

private slots:
    void fillsOneRowPerCanvas()
    {
        const QByteArray longLabel(60, 'L');
        const QByteArray longId = "http://img.example.org/iiif/" + QByteArray(320, 'x');
        server.Reply("/book.json", 200,
                     Manifest(ServiceCanvas("first", "http://img.example.org/iiif/p1") + "," +
                              ServiceCanvas("thumbed", "http://img.example.org/iiif/p2",
                                            J("'thumbnail':{'@id':'http://img.example.org/t2.jpg'},")) +
                              "," + PlainCanvas("plain", "http://files.example.org/scan/p3.jpg") + "," +
                              ServiceCanvas(longLabel, longId)));
        TPictures table;
        QByteArray json;
        int progress = 0;
        LoadImagesFromManifest(server.Url("/book.json"), table, json, [&] { ++progress; });
        QCOMPARE(progress, 4);
        QCOMPARE(table.RecordCount(), 4);
        QVERIFY(json.contains("sc:Manifest"));

        const TPictureRow& r0 = table.Row(0);
        QCOMPARE(r0.ID, 0);
        QCOMPARE(r0.ResId, QString("http://img.example.org/iiif/p1/full/full/0/native.jpg"));
        QCOMPARE(r0.Location, QString("http://img.example.org/iiif/p1/full/,130/0/native.jpg"));
        QCOMPARE(r0.ImageApiVersion, 1);
        QCOMPARE(r0.pLabel, QString("first"));
        QVERIFY(!r0.DumbImg && !r0.IsThumb && r0.ThumbUrl.isEmpty());

        const TPictureRow& r1 = table.Row(1);
        QVERIFY(r1.IsThumb);
        QCOMPARE(r1.ThumbUrl, QString("http://img.example.org/t2.jpg"));
        QCOMPARE(r1.Location, r1.ResId);

        const TPictureRow& r2 = table.Row(2);
        QVERIFY(r2.DumbImg);
        QCOMPARE(r2.ResId, QString("http://files.example.org/scan/p3.jpg"));

        const TPictureRow& r3 = table.Row(3);
        // Labels and URLs are never cut.
        QCOMPARE(r3.pLabel, QString::fromLatin1(longLabel));
        QVERIFY(longLabel.size() > TPictures::LabelLength);
        QCOMPARE(r3.ResId, QString(longId + "/full/full/0/native.jpg"));
        QCOMPARE(r3.Location, QString(longId + "/full/,130/0/native.jpg"));

        // Every row starts without its gallery thumbnail.
        for (const TPictureRow& row : table.Rows())
            QVERIFY(row.Dirty && row.Bitmap.isNull());
    }

    void lastRowThumbnailAndGeometry_data()
    {
        QTest::addColumn<int>("canvases");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("clearLayout");
        QTest::newRow("none") << 0 << 3 << 3 << true;
        QTest::newRow("one") << 1 << 1 << 1 << false;
        QTest::newRow("two") << 2 << 2 << 1 << false;
        QTest::newRow("five") << 5 << 3 << 3 << true;
    }
    void lastRowThumbnailAndGeometry()
    {
        QFETCH(int, canvases);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(bool, clearLayout);
        QByteArrayList items;
        for (int i = 0; i < canvases; ++i)
            items << ServiceCanvas("c", "http://img.example.org/iiif/c" + QByteArray::number(i),
                                   J("'thumbnail':{'@id':'http://img.example.org/t.jpg'},"));
        const QString path = QStringLiteral("/geometry%1.json").arg(canvases);
        server.Reply(path, 200, Manifest(items.join(',')));
        TPictures table;
        QByteArray json;
        LoadImagesFromManifest(server.Url(path), table, json);
        QCOMPARE(table.RecordCount(), canvases);
        QCOMPARE(canvases > 0 && table.Row(canvases - 1).IsThumb, canvases > 0);
        const TGalleryGeometry g = FirstGalleryGeometry(table.RecordCount());
        QCOMPARE(g.rows, rows);
        QCOMPARE(g.columns, columns);
        QCOMPARE(g.clearLayout, clearLayout);
    }

    void reopeningLeavesOnlyTheNewRecords()
    {
        server.Reply("/a.json", 200, Manifest(ServiceCanvas("a0", "http://i/a0") + "," + ServiceCanvas("a1", "http://i/a1")));
        server.Reply("/b.json", 200, Manifest(ServiceCanvas("b0", "http://i/b0")));
        TPictures table;
        QByteArray json;
        LoadImagesFromManifest(server.Url("/a.json"), table, json);
        table.Row(0).Bitmap = QImage(4, 4, QImage::Format_RGB32);
        table.Row(0).Dirty = false;
        LoadImagesFromManifest(server.Url("/b.json"), table, json);
        QCOMPARE(table.RecordCount(), 1);
        QCOMPARE(table.Row(0).pLabel, QString("b0"));
        QVERIFY(table.Row(0).Dirty && table.Row(0).Bitmap.isNull());
    }

    void failuresEndTheFill()
    {
        TScriptedPrompt prompt;
        TPictures table;
        QByteArray json;
        const QString unreachable = "http://no-such-host.invalid/m.json";
        try {
            LoadImagesFromManifest(unreachable, table, json);
            QFAIL("an unreachable manifest must raise");
        } catch (const EFolianneError& e) {
            QCOMPARE(e.Message(), "An Error occured: unable to open given IIIF manifest : " + unreachable);
        }
        QVERIFY(prompt.Messages().isEmpty()); // the core tells nobody: its caller does
        QVERIFY(json.isEmpty());

        // An image service whose information document is missing stops the document.
        const QByteArray id = server.Url("/iiif/missing").toUtf8();
        server.Reply("/info404.json", 200,
                     Manifest(J("{'label':'x','images':[{'@type':'oa:Annotation','motivation':'sc:painting',"
                              "'resource':{'@id':'x','service':{'@context':'http://iiif.io/api/image/2/context.json','@id':'") +
                              id + J("'}}}]}")));
        try {
            LoadImagesFromManifest(server.Url("/info404.json"), table, json);
            QFAIL("a missing information document must raise");
        } catch (const EFolianneError& e) {
            QCOMPARE(e.Message(), "Fatal error reading " + QString(id));
        }
    }

    // A canvas that cannot be read, paints nothing, or whose image service
    // fails is a row without its picture that says why, and the fill goes on;
    // with no picture at all the fill fails for that reason.
    void failingCanvasIsAMissingRow_data()
    {
        QTest::addColumn<QByteArray>("canvas"); // %1: the server's address
        QTest::addColumn<QString>("reason");
        QTest::newRow("service answers 404") << Image2Canvas("b", "%1/iiif/gone") << "Fatal error reading %1/iiif/gone";
        QTest::newRow("information is a web page")
            << Image2Canvas("b", "%1/iiif/page") << "The image information of %1/iiif/page cannot be read";
        QTest::newRow("width not a number") << J("{'label':'b','width':'wide','height':1}") << "Value cannot be read as integer";
        QTest::newRow("no image") << J("{'label':'b','width':1,'height':1}") << "No picture on this page";
    }
    void failingCanvasIsAMissingRow()
    {
        QFETCH(QByteArray, canvas);
        QFETCH(QString, reason);
        const QString base = server.Url("");
        canvas.replace("%1", base.toUtf8());
        reason = reason.arg(base);
        // As real services do: the image's id answers 303 with its information document's address.
        server.Redirect("/iiif/ok", "/iiif/ok/info.json", 303);
        server.Reply("/iiif/ok/info.json", 200, J("{'@context':'http://iiif.io/api/image/2/context.json','@id':'x','width':10,'height':20,"
                                        "'profile':['http://iiif.io/api/image/2/level1.json']}"));
        server.Reply("/iiif/gone", 404, "<html><body>Not here</body></html>", "text/html");
        server.Reply("/iiif/page", 200, "<!DOCTYPE html><html><body>Viewer</body></html>", "text/html");
        server.Reply("/mixed.json", 200,
                     Manifest(Image2Canvas("a", server.Url("/iiif/ok").toUtf8()) + "," + canvas + "," + PlainCanvas("c", "http://x/c.jpg")));
        TPictures table;
        QByteArray json;
        LoadImagesFromManifest(server.Url("/mixed.json"), table, json);
        QCOMPARE(table.RecordCount(), 3);
        QVERIFY(table.Row(0).Missing.isEmpty());
        QCOMPARE(table.Row(0).ResId, server.Url("/iiif/ok/full/full/0/default.jpg"));
        const TPictureRow& missing = table.Row(1);
        QCOMPARE(missing.Missing, reason);
        QCOMPARE(missing.ThumbError, reason); // marked as a thumbnail that failed, with its reason
        QCOMPARE(missing.pLabel, QString("b"));
        QVERIFY(missing.ResId.isEmpty() && missing.Location.isEmpty() && !missing.IsThumb);
        QCOMPARE(table.Row(2).ResId, QString("http://x/c.jpg"));
        QVERIFY(table.Row(2).Missing.isEmpty());

        server.Reply("/alone.json", 200, Manifest(canvas + "," + canvas));
        try {
            LoadImagesFromManifest(server.Url("/alone.json"), table, json);
            QFAIL("a document without a picture must raise");
        } catch (const EFolianneError& e) {
            QCOMPARE(e.Message(), reason);
        }
        QCOMPARE(table.RecordCount(), 2);
    }

    void repositoryFill()
    {
        server.Reply("/repo.json", 200,
                     Manifest(PlainCanvas("r0", "http://repo.example.org/iiif/p0/full/full/0/default.jpg") + "," +
                              J("{'label':7,'images':[{'resource':{'@id':'http://repo.example.org/iiif/p1/full/full/0/default.jpg'}},"
                              "{'resource':{'@id':'http://second'}}]}")));
        TPictures table;
        QByteArray json;
        LoadImagesFromRepositoryManifest(server.Url("/repo.json"), table, json);
        QCOMPARE(table.RecordCount(), 2);
        QCOMPARE(table.Row(1).ResId, QString("http://repo.example.org/iiif/p1/full/full/0/default.jpg"));
        QCOMPARE(table.Row(1).Location, QString("http://repo.example.org/iiif/p1/full/,130/0/default.jpg"));
        QCOMPARE(table.Row(1).pLabel, QString("7"));
        QVERIFY(!table.Row(1).DumbImg && !table.Row(1).IsThumb);

        server.Reply("/repo-noimage.json", 200, Manifest(J("{'label':'x'}")));
        QVERIFY_THROWS_EXCEPTION(EFolianneError, LoadImagesFromRepositoryManifest(server.Url("/repo-noimage.json"), table, json));
        server.Reply("/repo-objlabel.json", 200, Manifest(J("{'label':{'@value':'x'},'images':[{'resource':{'@id':'http://a/b/c/d.jpg'}}]}")));
        QVERIFY_THROWS_EXCEPTION(EFolianneError, LoadImagesFromRepositoryManifest(server.Url("/repo-objlabel.json"), table, json));
    }
};

FOLIANNE_TEST(TestPictureTable)
#include "tst_picturetable.moc"
