// Presentation API 3 manifests: the published cookbook files, the validator's
// rules, the picture rows built from image services, language maps and the
// texts of the document panes.
#include "iiif/Collection.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "iiif/Presentation3.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTest>
#include <algorithm>

namespace {

const QString kRef = QStringLiteral("https://iiif.io/api/image/3.0/example/reference/");

json::object ParseObject(const QByteArray& text)
{
    auto parsed = jsonutil::TryParse(std::string_view(text.constData(), size_t(text.size())));
    if (!parsed || !parsed->is_object())
        return {};
    return std::move(parsed->get_object());
}

json::value ParseValue(const QByteArray& text)
{
    auto parsed = jsonutil::TryParse(std::string_view(text.constData(), size_t(text.size())));
    return parsed ? std::move(*parsed) : json::value();
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Lines(const QList<TValidatorErrorMsg>& messages)
{
    QStringList lines;
    for (const TValidatorErrorMsg& m : messages)
        lines << MessageLine(m);
    return lines;
}

int Count(const QList<TValidatorErrorMsg>& messages, TmsgType type)
{
    return int(std::count_if(messages.cbegin(), messages.cend(), [type](const auto& m) { return m.msgType == type; }));
}

// A manifest around the given canvases (single quotes for double quotes).
QByteArray Manifest(const QByteArray& canvases)
{
    return J("{'@context':'http://iiif.io/api/presentation/3/context.json','id':'https://x/m','type':'Manifest',"
             "'label':{'en':['M']},'items':[")
           + canvases + "]}";
}

// A canvas painting the given body.
QByteArray Canvas(const QByteArray& body, const QByteArray& extra = QByteArray())
{
    return J("{'id':'https://x/c','type':'Canvas','width':100,'height':200,") + extra
           + J("'items':[{'type':'AnnotationPage','items':[{'type':'Annotation','motivation':'painting','body':") + body
           + "}]}]}";
}

QByteArray Image(const QByteArray& service)
{
    return J("{'id':'https://x/plain.jpg','type':'Image'") + (service.isEmpty() ? QByteArray() : J(",'service':") + service)
           + "}";
}

} // namespace

class TestPresentation3 : public QObject {
    Q_OBJECT
    QString dir;

private slots:
    void initTestCase()
    {
        SetPreferredLanguages({QStringLiteral("en")});
        dir = testmain::SharedFixture(QStringLiteral("p3"));
    }
    void cleanupTestCase() { SetPreferredLanguages({}); }

    // Every cookbook file: what it is, the validator's verdict, and its rows.
    void cookbook_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("collection");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<int>("canvases");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("firstLabel");
        QTest::addColumn<QString>("firstSource"); // the service id, or the plain image's address
        QTest::addColumn<int>("firstVersion");

        const QString page1 = QStringLiteral("https://iiif.io/api/presentation/2.1/example/fixtures/resources/page1-full.png");
        struct TExpected {
            bool collection;
            bool valid;
            int warnings;
            int canvases;
            int rows;
            QString label;
            QString source;
            int version;
        };
        QMap<QString, TExpected> expected;
        const auto row = [&expected](const char* file, bool collection, bool valid, int warnings, int canvases,
                                     int rows, const QString& label, const QString& source, int version) {
            expected.insert(QString::fromLatin1(file), {collection, valid, warnings, canvases, rows, label, source, version});
        };
        row("cookbook-0001-manifest.json", false, true, 0, 1, 1, "", page1, 0);
        // Audio only: width, height and the sound body are warnings; its page has no picture.
        row("cookbook-0002-manifest.json", false, true, 3, 1, 1, "", "", 0);
        row("cookbook-0004-manifest.json", false, true, 0, 1, 1, "",
            "https://fixtures.iiif.io/video/indiana/donizetti-elixir/act1-thumbnail.png", 0);
        row("cookbook-0005-manifest.json", false, true, 0, 1, 1, "Canvas with a single IIIF image",
            kRef + "918ecd18c2592080851777620de9bcb5-gottingen", 3);
        row("cookbook-0006-manifest.json", false, true, 0, 1, 1, "",
            kRef + "329817fc8a251a01c393f517d8a17d87-Whistlers_Mother", 3);
        row("cookbook-0009-manifest.json", false, true, 0, 5, 5, "Blank page",
            kRef + "59d09e6773341f28ea166e9f3c1e674f-gallica_ark_12148_bpt6k1526005v_f18", 3);
        row("cookbook-0011-manifest-continuous.json", false, true, 0, 4, 4, "Section 1 [Recto]",
            kRef + "8c169124171e6b2253b698a22a938f07-21198-zz001hbmd9_1300412_master", 3);
        row("cookbook-0011-manifest-individuals.json", false, true, 0, 4, 4, "inside cover; 1r",
            kRef + "85a96c630f077e6ac6cb984f1b752bbf-0-21198-zz00022840-1-master", 3);
        row("cookbook-0024-manifest.json", false, true, 0, 6, 6, "f. 1r",
            kRef + "d3bbf5397c6df6b894c5991195c912ab-1-21198-zz001d8m41_774608_master", 3);
        row("cookbook-0029-manifest.json", false, true, 0, 2, 2, "Painting under natural light",
            kRef + "421e65be2ce95439b3ad6ef1f2ab87a9-dee-natural", 3);
        // A collection is no manifest: its "items" are manifests, not canvases, and are not checked.
        row("cookbook-0030-collection.json", true, false, 1, 0, 0, "", "", 0);
        row("cookbook-0030-manifest_v1.json", false, true, 0, 5, 5, "Front cover",
            kRef + "5b0b39c2bf5591d21d807f9aadb437fa-uclaeal_wahon_A06_bib1974505_vol01_001", 3);
        row("cookbook-0030-manifest_v2.json", false, true, 0, 5, 5, "Front cover",
            kRef + "ecbc73b7cd459faf609e54eb4305da1f-uclaeal_wahon_A06_bib1974505_vol02_001", 3);
        row("cookbook-0032-collection.json", true, false, 1, 0, 0, "", "", 0);
        row("cookbook-0032-manifest-01.json", false, true, 0, 1, 1, "",
            kRef + "329817fc8a251a01c393f517d8a17d87-Winslow_Homer_-_The_Gulf_Stream_-_Metropolitan_Museum_of_Art", 3);
        row("cookbook-0032-manifest-02.json", false, true, 0, 1, 1, "",
            kRef + "329817fc8a251a01c393f517d8a17d87-Northeaster_by_Winslow_Homer_1895", 3);
        row("cookbook-0046-manifest.json", false, true, 0, 5, 5, "front cover",
            kRef + "4f92cceb12dd53b52433425ce44308c7-ucla_bib1987273_no001_rs_001", 3);
        row("cookbook-0057-manifest-v3.json", false, true, 0, 1, 1, "", page1, 0);
        row("cookbook-0117-manifest.json", false, true, 0, 1, 1, "front cover with color bar",
            kRef + "4f92cceb12dd53b52433425ce44308c7-ucla_bib1987273_no001_rs_001_full", 3);
        row("cookbook-0118-manifest.json", false, true, 0, 1, 1, "",
            "https://upload.wikimedia.org/wikipedia/commons/thumb/1/1b/Whistlers_Mother_high_res.jpg/"
            "1114px-Whistlers_Mother_high_res.jpg",
            0);
        // The missing page: a canvas without a painting annotation is a row without a picture.
        row("cookbook-0283-manifest.json", false, true, 1, 4, 4, "f. 1r",
            kRef + "d3bbf5397c6df6b894c5991195c912ab-1-21198-zz001d8m41_774608_master", 3);
        row("cookbook-0540-manifest.json", false, true, 0, 2, 2, "The Temple of Vesta Rome",
            "https://fixtures.iiif.io/images/Yale/ycba/The_Temple_of_Vesta_Rome.jpg", 0);

        // One row per file of the folder: a file without expectations fails.
        const QStringList files =
            dir.isEmpty() ? QStringList() : QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        if (files.isEmpty())
            QTest::newRow("absent") << QString() << false << false << 0 << 0 << 0 << QString() << QString() << -1;
        for (const QString& file : files) {
            const TExpected e = expected.value(file, {false, false, -1, -1, -1, QString(), QString(), -1});
            QTest::newRow(qPrintable(file)) << file << e.collection << e.valid << e.warnings << e.canvases << e.rows
                                            << e.label << e.source << e.version;
        }
    }
    void cookbook()
    {
        if (dir.isEmpty())
            QSKIP("../shared/fixtures/p3 is not available");
        QFETCH(QString, file);
        QFETCH(bool, collection);
        QFETCH(bool, valid);
        QFETCH(int, warnings);
        QFETCH(int, canvases);
        QFETCH(int, rows);
        QFETCH(QString, firstLabel);
        QFETCH(QString, firstSource);
        QFETCH(int, firstVersion);
        if (firstVersion < 0)
            QFAIL("no expectations listed for this file");

        const json::object root = ParseObject(ReadAll(dir + QLatin1Char('/') + file));
        QVERIFY(!root.empty());
        QVERIFY(IsPresentation3(root));
        QCOMPARE(IsCollection(root), collection);

        QList<TValidatorErrorMsg> messages;
        int canvasCount = -1;
        QCOMPARE(ValidatePresentation3(root, messages, &canvasCount), valid);
        QCOMPARE(canvasCount, canvases);
        QCOMPARE(Count(messages, msgWarning), warnings);

        // The pages without a picture, and what shows in place of the gallery.
        const QMap<QString, QList<int>> missing{{"cookbook-0002-manifest.json", {0}},
                                                {"cookbook-0283-manifest.json", {1}}};
        const QString note = file == "cookbook-0002-manifest.json"
                                 ? "This document holds sound or video (1 items), which this reader does not play. "
                                   "Duration: 33:05."
                                 : QString();
        QCOMPARE(Presentation3SoundAndVideoNote(root), note);

        const std::vector<TPictureRow> pictures = Presentation3Pictures(root);
        QCOMPARE(int(pictures.size()), rows);
        QList<int> without;
        for (size_t i = 0; i < pictures.size(); ++i) {
            QCOMPARE(pictures[i].ID, qint32(i));
            QCOMPARE(pictures[i].ResId.isEmpty(), !pictures[i].Missing.isEmpty());
            QCOMPARE(pictures[i].DumbImg, pictures[i].ImageApiVersion == 0);
            if (!pictures[i].Missing.isEmpty())
                without << int(i);
        }
        QCOMPARE(without, missing.value(file));
        if (rows == 0)
            return;
        const TPictureRow& first = pictures.front();
        QCOMPARE(first.pLabel, firstLabel);
        QCOMPARE(first.ImageApiVersion, firstVersion);
        if (firstVersion == 3) {
            QCOMPARE(first.ResId, firstSource + "/full/max/0/default.jpg");
            QCOMPARE(first.Location, firstSource + "/full/,130/0/default.jpg");
        } else {
            QCOMPARE(first.ResId, firstSource);
            QCOMPARE(first.Location, firstSource);
        }
    }

    void validator_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("line"); // a line that must be among the messages

        const QByteArray canvas = Canvas(Image(QByteArray()));
        const QByteArray ok = Manifest(canvas);
        QTest::newRow("minimal") << ok << true << "INFO:  Manifest declared as IIIF Presentation API version 3.x.";
        QTest::newRow("context among others")
            << J("{'@context':['http://www.w3.org/ns/anno.jsonld','http://iiif.io/api/presentation/3/context.json'],"
                 "'id':'https://x/m','type':'Manifest','label':{'en':['M']},'items':[")
                   + canvas + "]}"
            << true << "INFO:  Image found in canvas. Canvas number:  0";
        QTest::newRow("missing context")
            << QByteArray(ok).replace("\"@context\"", "\"context\"") << false
            << "FATAL ERROR:   Property with an unexpected data type or property is missing in the manifest: @context";
        QTest::newRow("version 2 context")
            << QByteArray(ok).replace("presentation/3", "presentation/2") << false
            << "FATAL ERROR:   Unsupported IIIF Presentation API version.";
        QTest::newRow("wrong type")
            << QByteArray(ok).replace("\"type\":\"Manifest\"", "\"type\":\"Canvas\"") << false
            << "FATAL ERROR:  Missing manifest declaration.";
        QTest::newRow("missing id") << QByteArray(ok).replace("\"id\":\"https://x/m\",", "") << false
                                    << "FATAL ERROR:   Property with an unexpected data type or property is missing "
                                       "in the manifest: id";
        QTest::newRow("empty label map") << QByteArray(ok).replace("{\"en\":[\"M\"]}", "{}") << false
                                         << "ERROR:  Missing label in the manifest.";
        QTest::newRow("label map without text") << QByteArray(ok).replace("{\"en\":[\"M\"]}", "{\"en\":[\" \"]}")
                                                << false << "ERROR:  Missing label in the manifest.";
        QTest::newRow("label as a plain string")
            << QByteArray(ok).replace("{\"en\":[\"M\"]}", "\"M\"") << true
            << "WARNING:  Label of the manifest is a plain string, not a language map.";
        QTest::newRow("empty items") << Manifest("") << false
                                     << "FATAL ERROR:  Cannot read manifest: property items has no canvas.";
        QTest::newRow("items not an array")
            << QByteArray(ok).replace("\"items\":[{\"id\":\"https://x/c\"", "\"items\":{\"x\":[{\"id\":\"https://x/c\"")
                   .append("}")
            << false
            << "FATAL ERROR:   Property with an unexpected data type or property is missing in the manifest: items";
        QTest::newRow("canvas without width") << Manifest(QByteArray(canvas).replace("\"width\":100,", "")) << true
                                              << "WARNING:  Missing dimensions in the canvas property. - width Canvas "
                                                 "number:  0";
        QTest::newRow("canvas height zero") << Manifest(QByteArray(canvas).replace("\"height\":200", "\"height\":0"))
                                            << true
                                            << "WARNING:  Canvas dimension is not a positive integer. - height Canvas "
                                               "number:  0";
        QTest::newRow("canvas width fractional")
            << Manifest(QByteArray(canvas).replace("\"width\":100", "\"width\":100.5")) << true
            << "WARNING:  Canvas dimension is not a positive integer. - width Canvas number:  0";
        QTest::newRow("canvas width as text")
            << Manifest(QByteArray(canvas).replace("\"width\":100", "\"width\":\"100\"")) << true
            << "WARNING:  Canvas dimension is not a positive integer. - width Canvas number:  0";
        QTest::newRow("second canvas of the wrong type")
            << Manifest(canvas + "," + QByteArray(canvas).replace("\"Canvas\"", "\"Range\"")) << true
            << QStringLiteral("WARNING:  Missing canvas declaration (type \u201ECanvas\u201C). Canvas number:  1");
        QTest::newRow("canvas without id") << Manifest(QByteArray(canvas).replace("\"id\":\"https://x/c\",", ""))
                                           << true << "WARNING:  Missing id in the canvas. Canvas number:  0";
        QTest::newRow("sound") << Manifest(Canvas(J("{'id':'https://x/a.mp4','type':'Sound'}"))) << true
                               << "WARNING:  The canvas paints Sound, not an image: the page is shown without a "
                                  "picture. Canvas number:  0";
        QTest::newRow("video") << Manifest(Canvas(J("{'id':'https://x/a.mp4','type':'Video'}"))) << true
                               << "WARNING:  The canvas paints Video, not an image: the page is shown without a "
                                  "picture. Canvas number:  0";
        QTest::newRow("SpecificResource with a region and a service")
            << Manifest(Canvas(J("{'type':'SpecificResource','source':{'id':'https://x/a.jpg','type':'Image',"
                                 "'service':[{'id':'https://s/a','type':'ImageService3'}]},"
                                 "'selector':{'type':'ImageApiSelector','region':'1,2,3,4'}}")))
            << true
            << "WARNING:  The canvas paints a SpecificResource: the region its selector names is asked of the "
               "source's image service. Canvas number:  0";
        QTest::newRow("SpecificResource of a plain image")
            << Manifest(Canvas(J("{'type':'SpecificResource','source':{'id':'https://x/a.jpg','type':'Image'},"
                                 "'selector':{'type':'FragmentSelector','value':'xywh=1,2,3,4'}}")))
            << true
            << "WARNING:  The canvas paints a SpecificResource: the image of its source is shown whole. Canvas "
               "number:  0";
        QTest::newRow("choice of images")
            << Manifest(Canvas(J("{'type':'Choice','items':[{'id':'https://x/a.jpg','type':'Image'},"
                                 "{'id':'https://x/b.jpg','type':'Image'}]}")))
            << true << "INFO:  Choice of images found in canvas; the first one is shown. Canvas number:  0";
        QTest::newRow("no annotation page")
            << Manifest(J("{'id':'https://x/c','type':'Canvas','width':1,'height':1,'items':[]}")) << true
            << "WARNING:  No painting annotation in the canvas: the page is shown without a picture. Canvas number:  0";
        QTest::newRow("image without address")
            << Manifest(Canvas(J("{'type':'Image'}"))) << true
            << "WARNING:  The image of the canvas has neither an id nor an image service: the page is shown without "
               "a picture. Canvas number:  0";
        QTest::newRow("collection") << QByteArray(ok).replace("\"type\":\"Manifest\"", "\"type\":\"Collection\"")
                                    << false
                                    << "WARNING:  The document is a collection: it lists manifests and has no canvases.";
    }
    void validator()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, valid);
        QFETCH(QString, line);
        const json::object root = ParseObject(manifest);
        QVERIFY2(!root.empty(), manifest.constData());
        QList<TValidatorErrorMsg> messages{{msgError, 1, QStringLiteral("left over")}};
        QCOMPARE(ValidatePresentation3(root, messages, nullptr), valid);
        const QStringList lines = Lines(messages);
        QVERIFY2(lines.contains(line), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!lines.contains(QStringLiteral("ERROR:  left over")));
        const bool errors = Count(messages, msgError) + Count(messages, msgFatalError) > 0;
        QCOMPARE(valid, !errors);
    }

    // The whole message list of a good manifest, in order.
    void validatorMessages()
    {
        QList<TValidatorErrorMsg> messages;
        int canvases = 0;
        QVERIFY(ValidatePresentation3(ParseObject(Manifest(Canvas(Image(QByteArray())))), messages, &canvases));
        QCOMPARE(canvases, 1);
        QCOMPARE(Lines(messages), QStringList({
                                      "INFO:  Manifest declared as IIIF Presentation API version 3.x.",
                                      "INFO:  Manifest is declared.",
                                      "INFO:  Manifest id found.",
                                      "INFO:  Label present in manifest.",
                                      "INFO:  Canvas found.",
                                      "INFO:  Dimensions found in canvas. width Canvas number:  0",
                                      "INFO:  Dimensions found in canvas. height Canvas number:  0",
                                      "INFO:  Image found in canvas. Canvas number:  0",
                                  }));
    }

    void isPresentation3_data()
    {
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<bool>("expected");
        QTest::newRow("string") << J("{'@context':'http://iiif.io/api/presentation/3/context.json'}") << true;
        QTest::newRow("https") << J("{'@context':'https://iiif.io/api/presentation/3/context.json'}") << true;
        QTest::newRow("array with an object")
            << J("{'@context':[{'@language':'en'},'http://iiif.io/api/presentation/3/context.json']}") << true;
        QTest::newRow("version 2") << J("{'@context':'http://iiif.io/api/presentation/2/context.json'}") << false;
        QTest::newRow("other path") << J("{'@context':'http://iiif.io/api/presentation/3/other.json'}") << false;
        QTest::newRow("as a key of an object")
            << J("{'@context':{'http://iiif.io/api/presentation/3/context.json':1}}") << false;
        QTest::newRow("none") << J("{'id':'http://iiif.io/api/presentation/3/context.json'}") << false;
    }
    void isPresentation3()
    {
        QFETCH(QByteArray, root);
        QFETCH(bool, expected);
        QCOMPARE(IsPresentation3(ParseObject(root)), expected);
    }

    // Rows from the forms of image services seen in published files.
    void pictureRow_data()
    {
        QTest::addColumn<QByteArray>("canvas");
        QTest::addColumn<QString>("resId");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("thumbUrl");

        QTest::newRow("ImageService3") << Canvas(Image(J("[{'id':'https://s/i3','type':'ImageService3','profile':'level1'}]")))
                                       << "https://s/i3/full/max/0/default.jpg" << 3
                                       << "https://s/i3/full/,130/0/default.jpg" << "";
        QTest::newRow("ImageService2, trailing slash")
            << Canvas(Image(J("[{'id':'https://s/i2/','type':'ImageService2','profile':'level2'}]")))
            << "https://s/i2/full/full/0/default.jpg" << 2 << "https://s/i2/full/,130/0/default.jpg" << "";
        QTest::newRow("@type ImageService2 object")
            << Canvas(Image(J("{'@id':'https://s/o2','@type':'ImageService2','profile':'http://iiif.io/api/image/2/level2.json'}")))
            << "https://s/o2/full/full/0/default.jpg" << 2 << "https://s/o2/full/,130/0/default.jpg" << "";
        QTest::newRow("image 2 context")
            << Canvas(Image(J("{'@context':'http://iiif.io/api/image/2/context.json','@id':'https://s/c2'}")))
            << "https://s/c2/full/full/0/default.jpg" << 2 << "https://s/c2/full/,130/0/default.jpg" << "";
        QTest::newRow("image 3 context")
            << Canvas(Image(J("[{'@context':'http://iiif.io/api/image/3/context.json','id':'https://s/c3'}]")))
            << "https://s/c3/full/max/0/default.jpg" << 3 << "https://s/c3/full/,130/0/default.jpg" << "";
        QTest::newRow("profile only, in an array")
            << Canvas(Image(J("[{'@id':'https://s/p2','profile':['http://iiif.io/api/image/2/level1.json',{'formats':['png']}]}]")))
            << "https://s/p2/full/full/0/default.jpg" << 2 << "https://s/p2/full/,130/0/default.jpg" << "";
        QTest::newRow("image service after another service")
            << Canvas(Image(J("[{'id':'https://auth/login','type':'AuthCookieService1'},"
                              "{'id':'https://s/second','type':'ImageService3'}]")))
            << "https://s/second/full/max/0/default.jpg" << 3 << "https://s/second/full/,130/0/default.jpg" << "";
        // Image API 1.x services are asked in their own syntax: "native" for the default quality.
        QTest::newRow("image 1.1 context")
            << Canvas(Image(J("{'@context':'http://library.stanford.edu/iiif/image-api/1.1/context.json','@id':'https://s/v11/'}")))
            << "https://s/v11/full/full/0/native.jpg" << 1 << "https://s/v11/full/,130/0/native.jpg" << "";
        QTest::newRow("type ImageService1")
            << Canvas(Image(J("[{'id':'https://s/t1','type':'ImageService1','profile':'level1'}]")))
            << "https://s/t1/full/full/0/native.jpg" << 1 << "https://s/t1/full/,130/0/native.jpg" << "";
        QTest::newRow("image 1.0 compliance profile only")
            << Canvas(Image(J("{'@id':'https://s/p10','profile':'http://library.stanford.edu/iiif/image-api/compliance.html#level1'}")))
            << "https://s/p10/full/full/0/native.jpg" << 1 << "https://s/p10/full/,130/0/native.jpg" << "";
        QTest::newRow("image service without an id")
            << Canvas(Image(J("[{'type':'ImageService3','profile':'level1'}]"))) << "https://x/plain.jpg" << 0
            << "https://x/plain.jpg" << "";
        QTest::newRow("unknown version")
            << Canvas(Image(J("[{'id':'https://s/u','profile':'level1'}]"))) << "https://x/plain.jpg" << 0
            << "https://x/plain.jpg" << "";
        QTest::newRow("no service") << Canvas(Image(QByteArray())) << "https://x/plain.jpg" << 0
                                    << "https://x/plain.jpg" << "";
        QTest::newRow("choice: its first image")
            << Canvas(J("{'type':'Choice','items':[{'id':'https://x/a.jpg','type':'Image','service':"
                        "[{'id':'https://s/a','type':'ImageService2'}]},{'id':'https://x/b.jpg','type':'Image'}]}"))
            << "https://s/a/full/full/0/default.jpg" << 2 << "https://s/a/full/,130/0/default.jpg" << "";
        QTest::newRow("canvas thumbnail")
            << Canvas(Image(J("[{'id':'https://s/t','type':'ImageService3'}]")),
                      J("'thumbnail':[{'id':'https://x/thumb.jpg','type':'Image'}],"))
            << "https://s/t/full/max/0/default.jpg" << 3 << "https://s/t/full/max/0/default.jpg"
            << "https://x/thumb.jpg";
        // A SpecificResource paints its source: the region its selector names
        // is asked of an image service; a plain image is shown whole.
        const QByteArray source3 = J("'source':{'id':'https://x/s.jpg','type':'Image','service':"
                                     "[{'id':'https://s/r','type':'ImageService3'}]}");
        const auto specific = [](const QByteArray& source, const QByteArray& selector) {
            return Canvas(J("{'type':'SpecificResource',") + source
                          + (selector.isEmpty() ? QByteArray() : J(",'selector':") + selector) + "}");
        };
        QTest::newRow("SpecificResource, ImageApiSelector")
            << specific(source3, J("{'type':'ImageApiSelector','region':'10,20,300,400'}"))
            << "https://s/r/10,20,300,400/max/0/default.jpg" << 3 << "https://s/r/10,20,300,400/,130/0/default.jpg"
            << "";
        QTest::newRow("SpecificResource, xywh fragment")
            << specific(source3, J("{'type':'FragmentSelector','value':'xywh=10,20,300,400'}"))
            << "https://s/r/10,20,300,400/max/0/default.jpg" << 3 << "https://s/r/10,20,300,400/,130/0/default.jpg"
            << "";
        QTest::newRow("SpecificResource, pixel and percent fragments in an array")
            << specific(source3, J("[{'type':'SvgSelector','value':'<svg/>'},"
                                   "{'type':'FragmentSelector','value':'xywh=percent:5,5,50,50'}]"))
            << "https://s/r/pct:5,5,50,50/max/0/default.jpg" << 3 << "https://s/r/pct:5,5,50,50/,130/0/default.jpg"
            << "";
        QTest::newRow("SpecificResource, version 2 service, pixel fragment")
            << specific(J("'source':{'id':'https://x/s.jpg','type':'Image','service':"
                          "[{'@id':'https://s/r2','@type':'ImageService2'}]}"),
                        J("{'type':'FragmentSelector','value':'xywh=pixel:0,0,8,9'}"))
            << "https://s/r2/0,0,8,9/full/0/default.jpg" << 2 << "https://s/r2/0,0,8,9/,130/0/default.jpg" << "";
        QTest::newRow("SpecificResource without a selector")
            << specific(source3, QByteArray()) << "https://s/r/full/max/0/default.jpg" << 3
            << "https://s/r/full/,130/0/default.jpg" << "";
        QTest::newRow("SpecificResource, a fragment that is none")
            << specific(source3, J("{'type':'FragmentSelector','value':'t=10,20'}"))
            << "https://s/r/full/max/0/default.jpg" << 3 << "https://s/r/full/,130/0/default.jpg" << "";
        QTest::newRow("SpecificResource of a plain image, shown whole")
            << specific(J("'source':{'id':'https://x/s.jpg','type':'Image'}"),
                        J("{'type':'ImageApiSelector','region':'1,2,3,4'}"))
            << "https://x/s.jpg" << 0 << "https://x/s.jpg" << "";
        QTest::newRow("thumbnail of a plain image")
            << Canvas(Image(QByteArray()), J("'thumbnail':[{'type':'Image'},{'id':'https://x/t2.jpg'}],"))
            << "https://x/plain.jpg" << 0 << "https://x/plain.jpg" << "https://x/t2.jpg";
    }
    void pictureRow()
    {
        QFETCH(QByteArray, canvas);
        QFETCH(QString, resId);
        QFETCH(int, version);
        QFETCH(QString, location);
        QFETCH(QString, thumbUrl);
        const std::vector<TPictureRow> rows = Presentation3Pictures(ParseObject(Manifest(canvas)));
        QCOMPARE(rows.size(), size_t(1));
        const TPictureRow& row = rows.front();
        QCOMPARE(row.ID, 0);
        QCOMPARE(row.ResId, resId);
        QCOMPARE(row.ImageApiVersion, version);
        QCOMPARE(row.DumbImg, version == 0);
        QCOMPARE(row.Location, location);
        QCOMPARE(row.IsThumb, !thumbUrl.isEmpty());
        QCOMPARE(row.ThumbUrl, thumbUrl);
    }

    // Every canvas is a row numbered as in the manifest; those that show no
    // image say why and have no address to load.
    void rowsKeepEveryCanvas()
    {
        const QByteArray manifest = Manifest(
            Canvas(Image(QByteArray()), J("'label':{'en':['one']},")) + ","
            + Canvas(J("{'id':'https://x/a.mp4','type':'Sound'}"), J("'label':{'en':['sound']},")) + ","
            + J("{'id':'https://x/empty','type':'Canvas','label':{'en':['empty']},'items':[]}") + "," + J("7,")
            + Canvas(J("{'type':'Image'}"), J("'label':{'en':['no address']},")) + ","
            + Canvas(Image(J("[{'id':'https://s/3','type':'ImageService3'}]")), J("'label':{'de':['drei']},")));
        const std::vector<TPictureRow> rows = Presentation3Pictures(ParseObject(manifest));
        QCOMPARE(rows.size(), size_t(6));
        const QStringList labels{"one", "sound", "empty", "", "no address", "drei"};
        const QString none = QStringLiteral("No picture on this page");
        const QStringList missing{"", SoundOrVideoPageText(), none, none, none, ""};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(rows[size_t(i)].ID, i);
            QCOMPARE(rows[size_t(i)].pLabel, labels[i]);
            QCOMPARE(rows[size_t(i)].Missing, missing[i]);
            if (!missing[i].isEmpty()) {
                QVERIFY(rows[size_t(i)].ResId.isEmpty());
                QVERIFY(rows[size_t(i)].Location.isEmpty());
            }
        }
        QCOMPARE(rows[0].ResId, QStringLiteral("https://x/plain.jpg"));
        QCOMPARE(rows[5].ResId, QStringLiteral("https://s/3/full/max/0/default.jpg"));
        QList<TValidatorErrorMsg> messages;
        int canvases = 0;
        QVERIFY(ValidatePresentation3(ParseObject(manifest), messages, &canvases));
        QCOMPARE(canvases, 6);
        QVERIFY(Lines(messages).contains(QStringLiteral("WARNING:  Canvas is not a JSON object. Canvas number:  3")));
        // A document with a picture shows it: no sound and video note.
        QCOMPARE(Presentation3SoundAndVideoNote(ParseObject(manifest)), QString());
    }

    // What a document of sound or video says in place of its gallery.
    void soundAndVideoNote_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("note");
        const QByteArray sound = J("{'id':'https://x/a.mp3','type':'Sound'}");
        const QByteArray video = J("{'id':'https://x/v.mp4','type':'Video'}");
        const QString text = QStringLiteral("This document holds sound or video (%1 items), which this reader does not play.");
        QTest::newRow("sound without duration") << Manifest(Canvas(sound)) << text.arg(1);
        QTest::newRow("sound and video, durations added")
            << Manifest(Canvas(sound, J("'duration':59.6,")) + "," + Canvas(video, J("'duration':3600,")))
            << text.arg(2) + " Duration: 1:01:00.";
        QTest::newRow("an empty canvas beside the sound")
            << Manifest(Canvas(sound, J("'duration':5,")) + ","
                        + J("{'id':'https://x/e','type':'Canvas','items':[]}"))
            << text.arg(1) + " Duration: 0:05.";
        QTest::newRow("a picture among them") << Manifest(Canvas(sound) + "," + Canvas(Image(QByteArray()))) << "";
        QTest::newRow("a picture in a SpecificResource")
            << Manifest(Canvas(video) + ","
                        + Canvas(J("{'type':'SpecificResource','source':{'id':'https://x/i.jpg','type':'Image'}}")))
            << "";
        QTest::newRow("nothing painted") << Manifest(J("{'id':'https://x/e','type':'Canvas','items':[]}")) << "";
    }
    void soundAndVideoNote()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, note);
        const json::object root = ParseObject(manifest);
        QVERIFY(!root.empty());
        QCOMPARE(Presentation3SoundAndVideoNote(root), note);
    }

    void languageMapText_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QString>("expected");
        const QStringList en{QStringLiteral("en")};
        QTest::newRow("several values joined") << J("{'en':['a','b']}") << en << "a; b";
        QTest::newRow("wanted language among others") << J("{'fr':['x'],'en':['y']}") << en << "y";
        QTest::newRow("region of the key") << J("{'fr':['x'],'en-GB':['y']}") << en << "y";
        QTest::newRow("region of the wanted language") << J("{'fr':['x'],'en':['y']}") << QStringList{"en_US"} << "y";
        QTest::newRow("order of the wanted languages")
            << J("{'fr':['x'],'de':['d']}") << QStringList{"de", "fr"} << "d";
        QTest::newRow("none when no wanted language") << J("{'fr':['x'],'none':['n']}") << en << "n";
        QTest::newRow("@none") << J("{'fr':['x'],'@none':['n']}") << en << "n";
        QTest::newRow("none before @none") << J("{'@none':['a'],'none':['b']}") << en << "b";
        QTest::newRow("wanted language before none") << J("{'none':['n'],'en':['e']}") << en << "e";
        QTest::newRow("first language at last") << J("{'fr':['x'],'de':['d']}") << en << "x";
        QTest::newRow("empty language passed over") << J("{'en':[],'fr':['x']}") << en << "x";
        QTest::newRow("non-strings left out") << J("{'en':['a',1,null,'b']}") << en << "a; b";
        QTest::newRow("single string instead of an array") << J("{'en':'s'}") << en << "s";
        QTest::newRow("plain string") << J("'plain'") << en << "plain";
        QTest::newRow("empty map") << J("{}") << en << "";
        QTest::newRow("null") << J("null") << en << "";
        QTest::newRow("number") << J("12") << en << "";
        QTest::newRow("version 2 language values")
            << J("[{'@value':'Titre','@language':'fr'},{'@value':'Title','@language':'en'}]") << en << "Title";
        QTest::newRow("version 2 language object") << J("{'@value':'Titel','@language':'de'}") << en << "Titel";
    }
    void languageMapText()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, wanted);
        QFETCH(QString, expected);
        QCOMPARE(LanguageMapText(ParseValue(value), wanted), expected);
    }

    void languageMapTextPreferred()
    {
        const json::value map = ParseValue(J("{'en':['Mother'],'fr':['M\u00e8re']}"));
        QCOMPARE(LanguageMapText(map), QStringLiteral("Mother"));
        SetPreferredLanguages({QStringLiteral("fr_CA")});
        const QString french = LanguageMapText(map);
        SetPreferredLanguages({QStringLiteral("en")});
        QCOMPARE(french, QStringLiteral("M\u00e8re"));
    }

    void documentTexts()
    {
        const json::object manifest = ParseObject(J(
            "{'@context':'http://iiif.io/api/presentation/3/context.json','id':'https://x/m','type':'Manifest',"
            "'label':{'fr':['La M\u00e8re'],'en':['Mother']},"
            "'summary':{'en':['A <b>portrait</b>.']},"
            "'rights':'http://creativecommons.org/licenses/by/4.0/',"
            "'navDate':'1871-01-01T00:00:00Z',"
            "'requiredStatement':{'label':{'en':['Held By']},'value':{'none':['Mus\u00e9e d\u2019Orsay']}},"
            "'provider':[{'id':'https://x/p','type':'Agent','label':{'en':['Library']}},{'label':{'none':['Lab']}}],"
            "'metadata':[{'label':{'en':['Creator'],'fr':['Auteur']},'value':{'none':['Whistler']}},"
            "{'label':{'en':['Subject']},'value':{'en':['a','b']}},"
            "{'label':{'en':['Blank']},'value':{'en':['  ']}},7],"
            "'items':[{'id':'https://x/c','type':'Canvas','label':{'de':['Seite']}}]}"));

        const CurrentDocumentInfo info = Presentation3Info(manifest);
        QCOMPARE(info._id, QStringLiteral("https://x/m"));
        QCOMPARE(info._label, QStringLiteral("Mother"));
        QCOMPARE(info._licence, QStringLiteral("http://creativecommons.org/licenses/by/4.0/"));
        QCOMPARE(info._description, QStringList{QStringLiteral("A <b>portrait</b>.")});

        QStringList basic{QStringLiteral("stale")};
        Presentation3BasicInfoLines(manifest, &basic);
        QCOMPARE(basic, QStringList({"License: ", "http://creativecommons.org/licenses/by/4.0/", "Label: ", "Mother",
                                     "Description: ", "A <b>portrait</b>.", "Attribution: ",
                                     QStringLiteral("Mus\u00e9e d\u2019Orsay"), "Provider: ", "Library; Lab", "Date: ",
                                     "1871-01-01T00:00:00Z"}));

        QStringList metadata{QStringLiteral("stale")};
        Presentation3MetadataLines(manifest, &metadata);
        QCOMPARE(metadata, QStringList({"URL: ", "https://x/m", QStringLiteral("Held By: Mus\u00e9e d\u2019Orsay"),
                                        "Description: A <b>portrait</b>.", "Creator: ", "Whistler ", "Subject: ",
                                        "a; b ", "Blank: "}));

        QCOMPARE(Presentation3Languages(manifest), QStringList({"fr", "en", "de"}));
    }

    // Every text read for the languages the caller wants, whatever the
    // process default (English here).
    void documentTextsInTheWantedLanguages()
    {
        const json::object manifest = ParseObject(J(
            "{'@context':'http://iiif.io/api/presentation/3/context.json','id':'https://x/m','type':'Manifest',"
            "'label':{'en':['Mother'],'fr':['M\u00e8re']},'summary':{'en':['A portrait'],'fr':['Un portrait']},"
            "'requiredStatement':{'label':{'en':['Held By'],'fr':['D\u00e9tenu par']},"
            "'value':{'en':['Museum'],'fr':['Mus\u00e9e']}},"
            "'provider':[{'label':{'en':['Library'],'fr':['Biblioth\u00e8que']}}],"
            "'metadata':[{'label':{'en':['Creator'],'fr':['Auteur']},'value':{'en':['painter'],'fr':['peintre']}}],"
            "'items':[")
            + Canvas(Image(QByteArray()), J("'label':{'en':['front'],'fr':['recto']},")) + "]}");
        const QStringList wanted{QStringLiteral("fr_CA")};

        QCOMPARE(Presentation3Info(manifest, wanted)._label, QStringLiteral("M\u00e8re"));
        QCOMPARE(Presentation3Info(manifest, wanted)._description, QStringList{QStringLiteral("Un portrait")});
        QStringList basic;
        Presentation3BasicInfoLines(manifest, &basic, wanted);
        QCOMPARE(basic, QStringList({"Label: ", QStringLiteral("M\u00e8re"), "Description: ", "Un portrait",
                                     "Attribution: ", QStringLiteral("Mus\u00e9e"), "Provider: ",
                                     QStringLiteral("Biblioth\u00e8que")}));
        QStringList metadata;
        Presentation3MetadataLines(manifest, &metadata, wanted);
        QCOMPARE(metadata, QStringList({"URL: ", "https://x/m", QStringLiteral("D\u00e9tenu par: Mus\u00e9e"),
                                        "Description: Un portrait", "Auteur: ", "peintre "}));
        const std::vector<TPictureRow> rows = Presentation3Pictures(manifest, wanted);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().pLabel, QStringLiteral("recto"));
        // Nothing of the caller's choice stays behind.
        QCOMPARE(Presentation3Info(manifest)._label, QStringLiteral("Mother"));
    }

    // A manifest with none of the texts: no lines, an empty record.
    void documentTextsAbsent()
    {
        const json::object manifest = ParseObject(J("{'type':'Manifest','label':{'none':[' ']},'summary':7,"
                                                    "'rights':{'id':'x'},'metadata':{'label':'x'}}"));
        const CurrentDocumentInfo info = Presentation3Info(manifest);
        QVERIFY(info._id.isEmpty());
        QVERIFY(info._licence.isEmpty());
        QVERIFY(info._description.isEmpty());
        QStringList lines{QStringLiteral("stale")};
        Presentation3BasicInfoLines(manifest, &lines);
        QCOMPARE(lines, QStringList());
        lines = QStringList{QStringLiteral("stale")};
        Presentation3MetadataLines(manifest, &lines);
        QCOMPARE(lines, QStringList());
        QCOMPARE(Presentation3Languages(manifest), QStringList());
        Presentation3BasicInfoLines(manifest, nullptr); // no list: nothing to do
    }

    // A file half converted from version 2: the version 3 context, a plain
    // string label and the canvases still in "sequences".
    void halfConverted()
    {
        const QString path = testmain::SharedFixture(QStringLiteral("manifests/validator-p3-old-format-label.json"));
        if (path.isEmpty())
            QSKIP("the fixture is not available");
        const json::object root = ParseObject(ReadAll(path));
        QVERIFY(IsPresentation3(root));
        QList<TValidatorErrorMsg> messages;
        int canvases = -1;
        QVERIFY(!ValidatePresentation3(root, messages, &canvases));
        QCOMPARE(canvases, 0);
        const QStringList lines = Lines(messages);
        QVERIFY(lines.contains(QStringLiteral("WARNING:  Label of the manifest is a plain string, not a language map.")));
        QCOMPARE(lines.last(),
                 QStringLiteral("FATAL ERROR:   Property with an unexpected data type or property is missing in the "
                                "manifest: items"));
        QCOMPARE(Presentation3Info(root)._label, QStringLiteral("Old table label which doesn't have a language"));
        QVERIFY(Presentation3Pictures(root).empty());
    }

    void cookbookTexts()
    {
        if (dir.isEmpty())
            QSKIP("../shared/fixtures/p3 is not available");
        const json::object manifest = ParseObject(ReadAll(dir + "/cookbook-0006-manifest.json"));
        QStringList metadata;
        Presentation3MetadataLines(manifest, &metadata);
        QCOMPARE(metadata,
                 QStringList({"URL: ", "{{ id.url }}", QStringLiteral("Held By: Mus\u00e9e d'Orsay, Paris, France"),
                              "Description: Arrangement in Grey and Black No. 1, also called Portrait of the Artist's "
                              "Mother.",
                              "Creator: ", "Whistler, James Abbott McNeill ", "Subject: ",
                              "McNeill Anna Matilda, mother of Whistler (1804-1881) "}));
        QCOMPARE(Presentation3Languages(manifest), QStringList({"en", "fr"}));
    }

    // The canvases are counted before any is read: one more than the limit is
    // fatal, no canvas is checked and no row is made.
    void canvasLimit_data()
    {
        QTest::addColumn<int>("canvases");
        QTest::addColumn<bool>("valid");
        QTest::newRow("100,000 accepted") << 100000 << true;
        QTest::newRow("100,001 refused") << 100001 << false;
        QTest::newRow("a million refused") << 1000000 << false;
    }
    void canvasLimit()
    {
        QFETCH(int, canvases);
        QFETCH(bool, valid);
        QByteArray items;
        items.reserve(3 * canvases);
        for (int i = 0; i < canvases; ++i)
            items += i ? ",{}" : "{}";
        const json::object root = ParseObject(Manifest(items));
        TValidatorMessages messages;
        int count = 0;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(ValidatePresentation3(root, messages, &count), valid);
        const qint64 ms = timer.elapsed();
        QCOMPARE(count, canvases);
        const QStringList head{"INFO:  Manifest declared as IIIF Presentation API version 3.x.",
                               "INFO:  Manifest is declared.", "INFO:  Manifest id found.",
                               "INFO:  Label present in manifest."};
        if (valid) {
            // Type, id, width, height and painting missing: five warnings a canvas.
            QCOMPARE(messages.size(), 5 + 5 * canvases);
            QCOMPARE(messages.Line(messages.size() - 1),
                     "WARNING:  No painting annotation in the canvas: the page is shown without a picture. "
                     "Canvas number:  " + QString::number(canvases - 1));
            return;
        }
        QCOMPARE(messages.Lines(), head + QStringList{"FATAL ERROR:  The document has more than 100,000 canvases."});
        QVERIFY(Presentation3Pictures(root).empty());
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(ms < 50, qPrintable(QStringLiteral("%1 ms").arg(ms)));
#else
        Q_UNUSED(ms);
#endif
    }

    // Texts are cut at 65,536 UTF-16 units where they are read, with a warning.
    void longTexts_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("warning");
        const QString tail = QStringLiteral(" is longer than 65,536 characters; it is cut.");
        QTest::newRow("label of 65,536 kept") << "label" << 65536 << "";
        QTest::newRow("label of 65,537 cut") << "label" << 65537 << "WARNING:  The label of the manifest" + tail;
        QTest::newRow("plain-string label cut") << "plain label" << 65537 << "WARNING:  The label of the manifest" + tail;
        QTest::newRow("language given one string, cut") << "string entry" << 65537
                                                        << "WARNING:  The label of the manifest" + tail;
        QTest::newRow("summary cut") << "summary" << 70000 << "WARNING:  The summary of the manifest" + tail;
        QTest::newRow("canvas label of 65,536 kept") << "canvas" << 65536 << "";
        QTest::newRow("canvas label of 65,537 cut") << "canvas" << 65537 << "WARNING:  The label of canvas 0" + tail;
    }
    void longTexts()
    {
        QFETCH(QString, where);
        QFETCH(int, length);
        QFETCH(QString, warning);
        json::object root = ParseObject(Manifest(Canvas(Image(QByteArray()))));
        const json::string text(std::string(size_t(length), 'x'));
        const json::value map = json::object{{"en", json::array{text}}};
        if (where == "label")
            root["label"] = map;
        else if (where == "plain label")
            root["label"] = text;
        else if (where == "string entry")
            root["label"] = json::object{{"en", text}};
        else if (where == "summary")
            root["summary"] = map;
        else
            root["items"].as_array()[0].as_object()["label"] = map;

        TValidatorMessages messages;
        ValidatePresentation3(root, messages);
        QStringList warnings;
        for (const QString& line : messages.Lines())
            if (line.contains("65,536"))
                warnings << line;
        QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{warning});

        const qsizetype shown = std::min(length, 65536);
        if (where == "canvas") {
            const std::vector<TPictureRow> rows = Presentation3Pictures(root);
            QCOMPARE(rows.size(), size_t(1));
            QCOMPARE(rows[0].pLabel.size(), shown);
        } else if (where == "summary") {
            QStringList lines;
            Presentation3BasicInfoLines(root, &lines);
            QCOMPARE(lines.value(lines.indexOf("Description: ") + 1).size(), shown);
        } else {
            QCOMPARE(Presentation3Info(root)._label.size(), shown);
        }
    }
};

FOLIANNE_TEST(TestPresentation3)
#include "tst_presentation3.moc"
