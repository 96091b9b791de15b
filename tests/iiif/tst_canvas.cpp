// The canvas model, the information-document fetch and the Image API URL rewriter.
#include "iiif/BlockingHttp.h"
#include "iiif/CanvasObject.h"
#include "iiif/Errors.h"
#include "iiif/ImageUrl.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QFile>
#include <QTest>
#include <QVariantMap>

namespace {

const QByteArray kImage2 = "http://iiif.io/api/image/2/context.json";
const QByteArray kImage2Https = "https://iiif.io/api/image/2/context.json";
const QByteArray kImage1 = "http://library.stanford.edu/iiif/image-api/1.1/context.json";

// A canvas whose one annotation paints the given resource; "$IMAGE2" in it
// stands for the Image API 2 context.
QByteArray Painting(QByteArray resource)
{
    resource.replace("$IMAGE2", kImage2);
    return R"({"label":"p","width":10,"height":20,"images":[{"@type":"oa:Annotation",)"
           R"("motivation":"sc:painting","@id":"http://x/anno/1","on":"http://x/c1","resource":)"
        + resource + "}]}";
}

QByteArray ServiceResource(const QByteArray& context, const QString& id)
{
    return QByteArray(R"({"@id":"http://x/p1.jpg","service":{"@context":"$CONTEXT","@id":"$ID"}})")
        .replace("$CONTEXT", context)
        .replace("$ID", id.toUtf8());
}

json::value Parse(const QByteArray& text)
{
    auto v = jsonutil::TryParse(std::string_view(text.constData(), size_t(text.size())));
    if (!v)
        qFatal("test fixture is not JSON: %s", text.constData());
    return *v;
}

QVariantMap Snapshot(const TCanvasObject& c, const QStringList& fetched)
{
    return {
        {"label", c.CanvasLabel()},
        {"width", c.Width()},
        {"height", c.Height()},
        {"images", c.ImagesCount()},
        {"isImage", c.isImage()},
        {"dumb", c.isDumbRepository()},
        {"defaultMissing", c.DefaultResMissing()},
        {"idMissing", c.ResDefIdMissing()},
        {"dumbUrl", c.DumbImageUrl()},
        {"imageId", c.ImageJsonUrl()},
        {"serviceId", c.ServiceId()},
        {"baseUrl", c.IIIFimageBaseUrl()},
        {"version", c.ServiceVersion()},
        {"thumb", c.ThumbnailExists()},
        {"thumbUrl", c.ThumbnailUrl()},
        {"fetched", fetched},
        {"lenient", c.Leniencies()},
    };
}

} // namespace

// The slots are defined below the class: moc misreads "//" inside raw string
// literals in a class body and then finds no class at all.
class TestCanvas : public QObject {
    Q_OBJECT
    TTestServer server;

private slots:
    // Canvas mapping; the information document comes from a recording fetch.
    void canvasMapping_data();
    void canvasMapping();
    void canvasErrors_data();
    void canvasErrors();
    // Labels in several languages, for the wanted languages.
    void canvasLabels_data();
    void canvasLabels();

    // The information document over HTTP.
    void infoDocument_data();
    void infoDocument();

    // The fetch left to the caller, as a whole manifest's documents can be
    // fetched at once and applied canvas by canvas.
    void deferredInfoDocument();

    // Profile of the information document.
    void profileReading_data();
    void profileReading();

    // Real information documents published by others, served by the test server.
    void infoFixtures_data();
    void infoFixtures();

    // Image API URL rewriting.
    void rewriteImageUrl_data();
    void rewriteImageUrl();
};

void TestCanvas::canvasMapping_data()
{
    QTest::addColumn<QByteArray>("canvas");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("no images")
        << QByteArray(R"({"label":"Page 1","width":"1200","height":99.7})")
        << QVariantMap{{"label", "Page 1"}, {"width", 1200}, {"height", 99}, {"images", -1},
                       {"isImage", false}, {"dumb", false}, {"fetched", QStringList()}};
    QTest::newRow("images not a list")
        << QByteArray(R"({"images":{"@type":"oa:Annotation"}})")
        << QVariantMap{{"images", -1}, {"isImage", false}, {"width", 0}};
    QTest::newRow("annotation that does not paint")
        << QByteArray(R"({"images":[{"@type":"oa:Annotation","motivation":"oa:commenting","@id":"http://x/a",)"
                      R"("resource":{"@id":"http://x/p1.jpg"}}]})")
        << QVariantMap{{"images", 1}, {"isImage", false}, {"imageId", ""}, {"dumbUrl", ""}};
    QTest::newRow("plain image without service, two annotations")
        << QByteArray(R"({"images":[{"@type":"oa:Annotation","motivation":"sc:painting","@id":"http://x/a1",)"
                      R"("resource":{"@id":"http://x/p1.jpg","@type":"dctypes:Image"}},"second"]})")
        << QVariantMap{{"images", 2}, {"isImage", true}, {"dumb", true}, {"dumbUrl", "http://x/p1.jpg"},
                       {"imageId", "http://x/a1"}, {"serviceId", ""}, {"baseUrl", ""}, {"idMissing", false},
                       {"fetched", QStringList()}};
    QTest::newRow("choice with default")
        << Painting(R"({"@type":"oa:Choice","@id":"http://x/choice.jpg","service":{"@id":"http://x/iiif/choice"},)"
                    R"("default":{"@id":"http://x/def.jpg","service":{"@id":"http://x/iiif/def"}},)"
                    R"("item":[{"@id":"http://x/alt.jpg"}]})")
        << QVariantMap{{"defaultMissing", false}, {"dumbUrl", "http://x/def.jpg"}, {"serviceId", "http://x/iiif/def"},
                       {"dumb", false}, {"baseUrl", "http://x/iiif/def/full/full/0/default.jpg"}};
    QTest::newRow("choice with null default")
        << Painting(R"({"@type":"oa:Choice","@id":"http://x/choice.jpg","default":null,)"
                    R"("service":{"@id":"http://x/iiif/choice"}})")
        << QVariantMap{{"defaultMissing", true}, {"dumbUrl", "http://x/choice.jpg"},
                       {"serviceId", "http://x/iiif/choice"}, {"dumb", false}};
    QTest::newRow("resource without @id")
        << Painting(R"({"@type":"dctypes:Image","service":{"@id":"http://x/iiif/p1"}})")
        << QVariantMap{{"idMissing", true}, {"dumbUrl", ""}, {"dumb", false},
                       {"baseUrl", "http://x/iiif/p1/full/full/0/default.jpg"}};
    QTest::newRow("service id ending in /")
        << Painting(ServiceResource(kImage1, "http://x/iiif/p1/"))
        << QVariantMap{{"baseUrl", "http://x/iiif/p1/full/full/0/native.jpg"}};
    QTest::newRow("service id with a one-character last segment")
        << Painting(ServiceResource(kImage1, "http://x/iiif/7"))
        << QVariantMap{{"baseUrl", "http://x/iiif/7/full/full/0/native.jpg"}};
    QTest::newRow("Image API 1 context: no fetch")
        << Painting(ServiceResource(kImage1, "http://x/iiif/p1"))
        << QVariantMap{{"dumb", false}, {"serviceId", "http://x/iiif/p1"}, {"fetched", QStringList()},
                       {"label", "p"}, {"width", 10}, {"height", 20}, {"imageId", "http://x/anno/1"},
                       {"version", 1}, {"baseUrl", "http://x/iiif/p1/full/full/0/native.jpg"}};
    // Image API 1.x services (Gallica, Yale) are asked in their own syntax.
    QTest::newRow("Image API 1.0 context")
        << Painting(ServiceResource("http://library.stanford.edu/iiif/image-api/1.0/context.json", "http://x/v10"))
        << QVariantMap{{"version", 1}, {"baseUrl", "http://x/v10/full/full/0/native.jpg"}, {"fetched", QStringList()}};
    QTest::newRow("Image API 1 context at iiif.io")
        << Painting(ServiceResource("http://iiif.io/api/image/1/context.json", "http://x/v1"))
        << QVariantMap{{"version", 1}, {"baseUrl", "http://x/v1/full/full/0/native.jpg"}, {"fetched", QStringList()}};
    QTest::newRow("no context, Image API 1.1 profile")
        << Painting(R"({"@id":"http://x/p1.jpg","service":{"@id":"http://x/v11",)"
                    R"("profile":"http://library.stanford.edu/iiif/image-api/1.1/compliance.html#level1"}})")
        << QVariantMap{{"version", 1}, {"baseUrl", "http://x/v11/full/full/0/native.jpg"}, {"fetched", QStringList()}};
    QTest::newRow("no context, Image API 1.0 compliance profile")
        << Painting(R"({"@id":"http://x/p1.jpg","service":{"@id":"http://x/v10",)"
                    R"("profile":"http://library.stanford.edu/iiif/image-api/compliance.html#level1"}})")
        << QVariantMap{{"version", 1}, {"baseUrl", "http://x/v10/full/full/0/native.jpg"}};
    QTest::newRow("service list, Image API 1.1 service second")
        << Painting(R"({"@id":"http://x/p1.jpg","service":[{"@id":"http://x/login","profile":"http://iiif.io/api/auth/0/login"},)"
                    R"({"@context":"http://library.stanford.edu/iiif/image-api/1.1/context.json","@id":"http://x/v11"}]})")
        << QVariantMap{{"version", 1}, {"serviceId", "http://x/v11"}, {"baseUrl", "http://x/v11/full/full/0/native.jpg"},
                       {"lenient", LenientServiceList}};
    QTest::newRow("Image API 2 context, Image API 1.1 profile: the context decides")
        << Painting(R"({"@id":"http://x/p1.jpg","service":{"@context":"$IMAGE2","@id":"http://x/iiif/p1",)"
                    R"("profile":"http://library.stanford.edu/iiif/image-api/1.1/compliance.html#level1"}})")
        << QVariantMap{{"version", 2}, {"baseUrl", "http://x/iiif/p1/full/full/0/default.jpg"},
                       {"fetched", QStringList{"http://x/iiif/p1"}}};
    // Wellcome: the image service beside an authentication service, in a list.
    QTest::newRow("service list, image service second")
        << Painting(R"({"@id":"http://x/p1.jpg","service":[{"@context":"http://iiif.io/api/auth/0/context.json",)"
                    R"("@id":"http://x/login","profile":"http://iiif.io/api/auth/0/login"},)"
                    R"({"@context":"$IMAGE2","@id":"http://x/iiif/p1","profile":"http://iiif.io/api/image/2/level1.json"}]})")
        << QVariantMap{{"dumb", false}, {"serviceId", "http://x/iiif/p1"}, {"fetched", QStringList{"http://x/iiif/p1"}},
                       {"version", 2}, {"baseUrl", "http://x/iiif/p1/full/full/0/default.jpg"}, {"lenient", LenientServiceList}};
    QTest::newRow("service list of an Image API 3 service")
        << Painting(R"({"@id":"http://x/p1.jpg","service":[{"id":"http://x/iiif3/p1","type":"ImageService3"}]})")
        << QVariantMap{{"serviceId", "http://x/iiif3/p1"}, {"version", 3}, {"lenient", LenientServiceList}};
    QTest::newRow("service list without an image service")
        << Painting(R"({"@id":"http://x/p1.jpg","service":[{"@id":"http://x/login","profile":"http://iiif.io/api/auth/0/login"},"x"]})")
        << QVariantMap{{"dumb", true}, {"serviceId", ""}, {"dumbUrl", "http://x/p1.jpg"}, {"fetched", QStringList()},
                       {"lenient", LenientServiceList}};
    QTest::newRow("Image API 2 context, http")
        << Painting(ServiceResource(kImage2, "http://x/iiif/p1"))
        << QVariantMap{{"dumb", false}, {"fetched", QStringList{"http://x/iiif/p1"}}};
    QTest::newRow("Image API 2 context, https")
        << Painting(ServiceResource(kImage2Https, "http://x/iiif/p1/"))
        << QVariantMap{{"dumb", false}, {"fetched", QStringList{"http://x/iiif/p1/"}}};
    QTest::newRow("list of contexts is not recognised")
        << Painting(R"({"@id":"http://x/p1.jpg","service":{"@context":["$IMAGE2"],"@id":"http://x/iiif/p1"}})")
        << QVariantMap{{"dumb", false}, {"fetched", QStringList()},
                       {"baseUrl", "http://x/iiif/p1/full/full/0/default.jpg"}};
    QTest::newRow("Image API 2 service without @id")
        << Painting(R"({"@id":"http://x/p1.jpg","service":{"@context":"$IMAGE2"}})")
        << QVariantMap{{"dumb", true}, {"serviceId", ""}, {"baseUrl", ""}, {"fetched", QStringList()},
                       {"dumbUrl", "http://x/p1.jpg"}};
    QTest::newRow("service @id that is not text")
        << Painting(R"({"@id":"http://x/p1.jpg","service":{"@context":"$IMAGE2","@id":["http://x/s"]}})")
        << QVariantMap{{"dumb", true}, {"serviceId", ""}, {"baseUrl", ""}, {"fetched", QStringList()}};
    // An Image API 3 service, as some Presentation 2 manifests point to: its whole image is "max".
    QTest::newRow("Image API 3 service: type and id")
        << Painting(R"({"@id":"http://x/p1.jpg","service":{"id":"http://x/iiif3/p1","type":"ImageService3"}})")
        << QVariantMap{{"dumb", false}, {"serviceId", "http://x/iiif3/p1"}, {"version", 3}, {"fetched", QStringList()},
                       {"baseUrl", "http://x/iiif3/p1/full/max/0/default.jpg"}};
    QTest::newRow("Image API 3 context with @id")
        << Painting(ServiceResource("http://iiif.io/api/image/3/context.json", "http://x/iiif3/p1"))
        << QVariantMap{{"dumb", false}, {"version", 3}, {"baseUrl", "http://x/iiif3/p1/full/max/0/default.jpg"}};
    QTest::newRow("Image API 2 service speaks version 2")
        << Painting(ServiceResource(kImage2, "http://x/iiif/p1")) << QVariantMap{{"version", 2}};
    QTest::newRow("label object")
        << QByteArray(R"({"label":{"@value":"Folio 1r","@language":"en"}})") << QVariantMap{{"label", "Folio 1r"}};
    QTest::newRow("label object with a list @value")
        << QByteArray(R"({"label":{"@value":["a","b"]}})") << QVariantMap{{"label", "-"}};
    QTest::newRow("label list")
        << QByteArray(R"({"label":[{"@value":"a"}]})") << QVariantMap{{"label", "a"}};
    QTest::newRow("thumbnail object")
        << QByteArray(R"({"thumbnail":{"@id":"http://x/t.jpg","service":{}}})")
        << QVariantMap{{"thumb", true}, {"thumbUrl", "http://x/t.jpg"}};
    QTest::newRow("thumbnail with blank @id")
        << QByteArray(R"({"thumbnail":{"@id":"  "}})") << QVariantMap{{"thumb", false}};
    QTest::newRow("thumbnail as a string")
        << QByteArray(R"({"thumbnail":"http://x/t.jpg"})")
        << QVariantMap{{"thumb", true}, {"thumbUrl", "http://x/t.jpg"}, {"lenient", LenientThumbnail}};
    QTest::newRow("thumbnail list of objects")
        << QByteArray(R"({"thumbnail":[{"@id":"http://x/t1.jpg"},{"@id":"http://x/t2.jpg"}]})")
        << QVariantMap{{"thumb", true}, {"thumbUrl", "http://x/t1.jpg"}, {"lenient", LenientThumbnail}};
    QTest::newRow("thumbnail list of strings")
        << QByteArray(R"({"thumbnail":["http://x/t1.jpg"]})")
        << QVariantMap{{"thumb", true}, {"thumbUrl", "http://x/t1.jpg"}, {"lenient", LenientThumbnail}};
    QTest::newRow("empty thumbnail list")
        << QByteArray(R"({"thumbnail":[]})") << QVariantMap{{"thumb", false}, {"lenient", 0u}};
    // Paintings whose annotation does not say so, but whose resource is an image.
    QTest::newRow("painting without motivation")
        << QByteArray(R"({"images":[{"@type":"oa:Annotation","@id":"http://x/a1",)"
                      R"("resource":{"@id":"http://x/p1.jpg","@type":"dctypes:Image"}}]})")
        << QVariantMap{{"isImage", true}, {"dumb", true}, {"dumbUrl", "http://x/p1.jpg"}, {"imageId", "http://x/a1"},
                       {"lenient", LenientMotivation}};
    QTest::newRow("painting with an empty motivation and another type")
        << QByteArray(R"({"images":[{"@type":"Annotation","motivation":"","@id":"http://x/a1",)"
                      R"("resource":{"@id":"http://x/p1.jpg","service":{"@context":"$IMAGE2","@id":"http://x/iiif/p1"}}}]})")
               .replace("$IMAGE2", kImage2)
        << QVariantMap{{"isImage", true}, {"dumb", false}, {"serviceId", "http://x/iiif/p1"},
                       {"fetched", QStringList{"http://x/iiif/p1"}}, {"lenient", LenientMotivation}};
    QTest::newRow("image format under another motivation")
        << QByteArray(R"({"images":[{"@type":"oa:Annotation","motivation":"painting","@id":"http://x/a1",)"
                      R"("resource":{"@id":"http://x/p1.jpg","format":"image/jpeg"}}]})")
        << QVariantMap{{"isImage", true}, {"dumbUrl", "http://x/p1.jpg"}, {"lenient", LenientMotivation}};
    QTest::newRow("painting as it should be is not lenient")
        << Painting(ServiceResource(kImage2, "http://x/iiif/p1")) << QVariantMap{{"lenient", 0u}};
    QTest::newRow("thumbnail with an unreadable @id")
        << QByteArray(R"({"thumbnail":{"@id":{"a":1}}})") << QVariantMap{{"thumb", false}, {"thumbUrl", ""}};
}

void TestCanvas::canvasLabels_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QString>("expected");

    const QByteArray enDe = J("[{'@language':'en','@value':'Front Cover'},{'@language':'de','@value':'Vorderdeckel'}]");
    QTest::newRow("array, first language wanted") << enDe << QStringList{"de", "en"} << "Vorderdeckel";
    QTest::newRow("array, fallback language") << enDe << QStringList{"fr", "en"} << "Front Cover";
    QTest::newRow("array of strings") << J("['1r','recto']") << QStringList{"en"} << "1r; recto";
    QTest::newRow("array with nothing readable") << J("[1,{'a':'b'}]") << QStringList{"en"} << "";
    QTest::newRow("tagged object in another language") << J("{'@language':'la','@value':'Folium'}")
                                                        << QStringList{"en"} << "Folium";
    QTest::newRow("number") << J("5") << QStringList{"en"} << "";
}

void TestCanvas::canvasLabels()
{
    QFETCH(QByteArray, label);
    QFETCH(QStringList, wanted);
    QFETCH(QString, expected);

    const json::value v = Parse(J("{'width':1,'height':1,'label':") + label + "}");
    TCanvasObject c;
    c.SetCanvasJson(v.as_object(), {}, wanted);
    QCOMPARE(c.CanvasLabel(), expected);
    QCOMPARE(ReadCanvasLabel(v.as_object(), wanted), expected);
}

void TestCanvas::canvasMapping()
{
    QFETCH(QByteArray, canvas);
    QFETCH(QVariantMap, expected);

    const json::value v = Parse(canvas);
    QStringList fetched;
    TCanvasObject c;
    c.SetCanvasJson(v.as_object(), [&](const QString& id, QByteArray& body) {
        fetched << id;
        body = R"({"profile":"http://iiif.io/api/image/2/level1.json"})";
        return true;
    });
    const QVariantMap actual = Snapshot(c, fetched);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        QVERIFY2(actual.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("%1: got %2, expected %3")
                                .arg(it.key(), actual.value(it.key()).toString(), it.value().toString())));
    }
    QCOMPARE(c.WantsInfoDocument(), !fetched.isEmpty());
    QCOMPARE(&c.CanvasJson(), &v.as_object());
}

void TestCanvas::canvasErrors_data()
{
    QTest::addColumn<QByteArray>("canvas");
    QTest::newRow("width object") << QByteArray(R"({"width":{"v":1},"height":1})");
    QTest::newRow("height not a number") << QByteArray(R"({"width":1,"height":"tall"})");
    QTest::newRow("empty images") << QByteArray(R"({"images":[]})");
    QTest::newRow("first image not an object") << QByteArray(R"({"images":["http://x/p.jpg"]})");
    QTest::newRow("annotation @type a list")
        << QByteArray(R"({"images":[{"@type":["oa:Annotation"],"motivation":"sc:painting"}]})");
    QTest::newRow("motivation an object")
        << QByteArray(R"({"images":[{"@type":"oa:Annotation","motivation":{"a":1}}]})");
    QTest::newRow("annotation @id an object")
        << QByteArray(R"({"images":[{"@type":"oa:Annotation","motivation":"sc:painting","@id":{"a":1}}]})");
    QTest::newRow("resource a string") << Painting("\"http://x/p.jpg\"");
    QTest::newRow("choice default a string") << Painting(R"({"@type":"oa:Choice","default":"http://x/p.jpg"})");
    QTest::newRow("service a string") << Painting(R"({"@id":"http://x/p.jpg","service":"http://x/s"})");
}

void TestCanvas::canvasErrors()
{
    QFETCH(QByteArray, canvas);
    const json::value v = Parse(canvas);
    int fetches = 0;
    TCanvasObject c;
    QVERIFY_THROWS_EXCEPTION(EFolianneError, c.SetCanvasJson(v.as_object(), [&](const QString&, QByteArray&) {
        ++fetches;
        return true;
    }));
    QCOMPARE(fetches, 0);
}

void TestCanvas::infoDocument_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<bool>("dumb");
    QTest::addColumn<bool>("raises");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<QStringList>("supports");

    const QByteArray info = R"({"@context":"http://iiif.io/api/image/2/context.json","@id":"http://x/iiif/p1",)"
                            R"("protocol":"http://iiif.io/api/image","width":100,"height":200,)"
                            R"("profile":["http://iiif.io/api/image/2/level2.json",)"
                            R"({"formats":["png"],"supports":["rotationArbitrary","sizeAboveFull"]}]})";
    server.Reply("/iiif/ok", 200, info);
    server.Reply("/iiif/gone", 404, "<html><body>Not here</body></html>", "text/html");
    server.Reply("/iiif/page", 200, "<!DOCTYPE html><html><body>Viewer</body></html>", "text/html");
    server.Redirect("/iiif/moved", "/iiif/moved/info.json");
    server.Reply("/iiif/moved/info.json", 200, info);
    server.Reply("/iiif/list", 200, "[1,2]");
    server.Reply("/iiif/badsupports", 200, R"({"profile":["level2",{"supports":[{"feature":1}]}]})");
    server.Reply("/iiif/v1", 200, info);

    const QStringList features{"rotationArbitrary", "sizeAboveFull"};
    QTest::newRow("200 info.json") << "/iiif/ok" << kImage2Https << false << false << true << features;
    QTest::newRow("404") << "/iiif/gone" << kImage2Https << true << true << true << QStringList();
    QTest::newRow("HTML page with 200") << "/iiif/page" << kImage2Https << true << false << true << QStringList();
    QTest::newRow("redirect to info.json") << "/iiif/moved" << kImage2 << false << false << true << features;
    QTest::newRow("JSON that is not an object") << "/iiif/list" << kImage2 << true << false << true << QStringList();
    QTest::newRow("unreadable supports") << "/iiif/badsupports" << kImage2 << true << false << true << QStringList();
    QTest::newRow("Image API 1 context: no request") << "/iiif/v1" << kImage1 << false << false << false << QStringList();
}

void TestCanvas::infoDocument()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, context);
    QFETCH(bool, dumb);
    QFETCH(bool, raises);
    QFETCH(bool, requested);
    QFETCH(QStringList, supports);

    TScriptedPrompt prompt;
    const QString id = server.Url(path);
    const json::value v = Parse(Painting(ServiceResource(context, id)));
    const int hitsBefore = server.Hits(path);
    TCanvasObject c;
    QString error;
    try {
        c.SetCanvasJson(v.as_object(), DownloadInfoDocument);
    } catch (const EFolianneError& e) {
        error = e.Message();
    }
    QCOMPARE(error, raises ? "Fatal error reading " + id : QString());
    QCOMPARE(c.isDumbRepository(), dumb);
    QCOMPARE(server.Hits(path) > hitsBefore, requested);
    QCOMPARE(c.ProfileJson().Supports(), supports);
    QCOMPARE(c.ProfileJson().SupportsExists(), !supports.isEmpty());
    QCOMPARE(c.IIIFimageBaseUrl(), id + (context == kImage1 ? "/full/full/0/native.jpg" : "/full/full/0/default.jpg"));
    QVERIFY(prompt.Messages().isEmpty());
}

void TestCanvas::deferredInfoDocument()
{
    const QString id = server.Url("/iiif/deferred");
    const json::value wants = Parse(Painting(ServiceResource(kImage2, id)));
    const json::value plain = Parse(Painting(ServiceResource(kImage1, id)));

    TCanvasObject a, b, p;
    a.SetCanvasJson(wants.as_object(), {});
    b.SetCanvasJson(wants.as_object(), {});
    p.SetCanvasJson(plain.as_object(), {});
    QCOMPARE(server.Hits("/iiif/deferred"), 0);
    QVERIFY(a.WantsInfoDocument());
    QCOMPARE(a.ServiceId(), id);
    QVERIFY(!p.WantsInfoDocument());

    a.ApplyInfoDocument(true, R"({"profile":{"@context":"x"},"supports":["mirroring"]})");
    QVERIFY(!a.isDumbRepository());
    QCOMPARE(a.ProfileJson().Supports(), QStringList{"mirroring"});

    QVERIFY(!b.isDumbRepository());
    try {
        b.ApplyInfoDocument(false, "<html>");
        QFAIL("no error raised");
    } catch (const EFolianneError& e) {
        QCOMPARE(e.Message(), "Fatal error reading " + id);
    }
    QVERIFY(b.isDumbRepository());

    p.ApplyInfoDocument(false, {}); // no document wanted: nothing to report
    QVERIFY(!p.isDumbRepository());
}

void TestCanvas::profileReading_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("kind"); // -1: no profile
    QTest::addColumn<bool>("supportsExists");
    QTest::addColumn<QStringList>("supports");

    const int array = int(json::kind::array);
    const int object = int(json::kind::object);
    QTest::newRow("no profile") << QByteArray("{}") << -1 << false << QStringList();
    QTest::newRow("null profile, supports beside it")
        << QByteArray(R"({"profile":null,"supports":["a"]})") << -1 << false << QStringList();
    QTest::newRow("string profile")
        << QByteArray(R"({"profile":"http://iiif.io/api/image/2/level1.json","supports":["a"]})")
        << int(json::kind::string) << false << QStringList();
    QTest::newRow("number profile") << QByteArray(R"({"profile":2})") << int(json::kind::int64) << false << QStringList();
    QTest::newRow("object profile reads the top-level supports")
        << QByteArray(R"({"profile":{"supports":["inner"]},"supports":["top",true]})") << object << true
        << QStringList{"top", "true"};
    QTest::newRow("object profile without top-level supports")
        << QByteArray(R"({"profile":{"supports":["inner"]}})") << object << false << QStringList();
    QTest::newRow("array: every object's supports, the last object decides")
        << QByteArray(R"({"profile":["l2",{"supports":["a"]},"x",{"supports":["b",2]},{"formats":["png"]}]})")
        << array << false << QStringList{"a", "b", "2"};
    QTest::newRow("array: null supports, then a list")
        << QByteArray(R"({"profile":[{"supports":null},{"supports":[]}]})") << array << true << QStringList();
}

void TestCanvas::profileReading()
{
    QFETCH(QByteArray, document);
    QFETCH(int, kind);
    QFETCH(bool, supportsExists);
    QFETCH(QStringList, supports);

    TProfileObject p;
    // A document read before must leave nothing behind.
    p.SetJson(Parse(R"({"profile":["l2",{"supports":["old"]}],"qualities":["gray"]})").as_object());
    const json::value v = Parse(document);
    p.SetJson(v.as_object());
    QCOMPARE(p.ProfileExists(), kind >= 0);
    QCOMPARE(p.ProfileType().has_value() ? int(*p.ProfileType()) : -1, kind);
    QCOMPARE(p.SupportsExists(), supportsExists);
    QCOMPARE(p.Supports(), supports);
    QCOMPARE(p.Json(), v.as_object());
}

void TestCanvas::infoFixtures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("supports");

    const QStringList features{"canonicalLinkHeader", "rotationArbitrary", "profileLinkHeader",
                               "http://example.com/feature/"};
    const int string = int(json::kind::string);
    const int array = int(json::kind::array);
    QTest::newRow("Göttingen level0, float sizes") << "gdz-ppn497825848-float-sizes.json" << string << QStringList();
    QTest::newRow("Image API 1.1") << "osd-iiif11-tiled.json" << string << QStringList();
    QTest::newRow("level0 sizes only") << "osd-iiif2-sizes-level0.json" << array << QStringList();
    QTest::newRow("level1 with qualities, no supports") << "osd-iiif2-tiled-xmp.json" << array << QStringList();
    QTest::newRow("2.1 full example") << "spec21-full-example.json" << array << features;
    QTest::newRow("bad document context") << "zimeon-20-bad-context.json" << array << features;
}

void TestCanvas::infoFixtures()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QStringList, supports);

    const QString file = testmain::SharedFixture("info/" + name);
    if (file.isEmpty())
        QSKIP("shared fixtures not available");
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QString path = "/fixture/" + name;
    server.Reply(path, 200, bytes);

    const json::value v = Parse(Painting(ServiceResource(kImage2Https, server.Url(path))));
    TCanvasObject c;
    c.SetCanvasJson(v.as_object(), DownloadInfoDocument);
    QVERIFY(!c.isDumbRepository());
    const TProfileObject& p = c.ProfileJson();
    QVERIFY(p.ProfileExists());
    QCOMPARE(int(*p.ProfileType()), kind);
    QCOMPARE(p.Supports(), supports);
    QCOMPARE(p.SupportsExists(), !supports.isEmpty());
    QVERIFY(p.Qualities().isEmpty());
    QVERIFY(p.Formats().isEmpty());
    QCOMPARE(p.Json(), Parse(bytes).as_object());
}

void TestCanvas::rewriteImageUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("rotation");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    const QString base = "https://iiif.example.org/iiif/2/ms1/full/full/0/default.jpg";
    const QString dir = "https://iiif.example.org/iiif/2/ms1/";
    QTest::newRow("size only") << base << "" << ",130" << "" << "" << "" << dir + "full/,130/0/default.jpg";
    QTest::newRow("quality and format") << base << "" << "" << "" << "gray" << "png" << dir + "full/full/0/gray.png";
    QTest::newRow("all five") << base << "0,0,100,100" << "!200,200" << "90" << "bitonal" << "tif"
                              << dir + "0,0,100,100/!200,200/90/bitonal.tif";
    QTest::newRow("blank arguments keep their parts")
        << base << "  " << ",150" << "\t" << " " << "" << dir + "full/,150/0/default.jpg";
    QTest::newRow("size with one segment: unchanged")
        << "http://h/p/default.jpg" << "" << ",130" << "" << "" << "" << "http://h/p/default.jpg";
    QTest::newRow("rotation with no segment: unchanged")
        << "http://h/default.jpg" << "" << "" << "90" << "" << "" << "http://h/default.jpg";
    QTest::newRow("region with two segments: unchanged")
        << "http://h/a/b/default.jpg" << "full" << "" << "" << "" << "" << "http://h/a/b/default.jpg";
    QTest::newRow("size with two segments")
        << "http://h/a/b/default.jpg" << "" << ",130" << "" << "" << "" << "http://h/,130/b/default.jpg";
    QTest::newRow("an empty segment counts")
        << "http://h/a//0/default.jpg" << "R" << "" << "" << "" << "" << "http://h/R//0/default.jpg";
    QTest::newRow("user info and port kept")
        << "http://user:pw@h:8182/iiif/x/full/full/0/default.jpg" << "" << ",150" << "" << "" << ""
        << "http://user:pw@h:8182/iiif/x/full/,150/0/default.jpg";
    QTest::newRow("query and fragment carried")
        << base + "?t=a/b.c#p/q.r" << "" << ",130" << "" << "gray" << "png"
        << dir + "full/,130/0/gray.png?t=a/b.c#p/q.r";
    QTest::newRow("no scheme: unchanged")
        << "iiif/2/ms1/full/full/0/default.jpg" << "" << ",130" << "" << "" << ""
        << "iiif/2/ms1/full/full/0/default.jpg";
    QTest::newRow("'://' only in the query: unchanged")
        << "/iiif/x/full/full/0/default.jpg?u=http://h/a" << "" << ",130" << "" << "" << ""
        << "/iiif/x/full/full/0/default.jpg?u=http://h/a";
    QTest::newRow("file name without '.', dot in a directory")
        << "http://h/v1.2/x/full/full/0/native" << "" << ",130" << "" << "" << ""
        << "http://h/v1.2/x/full/,130/0/native";
    QTest::newRow("non-ASCII path")
        << QString::fromUtf8("https://h/iiif/Žaltář/full/full/0/default.jpg") << "" << ",150" << "" << "" << ""
        << QString::fromUtf8("https://h/iiif/Žaltář/full/,150/0/default.jpg");
}

void TestCanvas::rewriteImageUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, region);
    QFETCH(QString, size);
    QFETCH(QString, rotation);
    QFETCH(QString, quality);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(RewriteImageUrl(url, region, size, rotation, quality, format), expected);
}

FOLIANNE_TEST(TestCanvas)
#include "tst_canvas.moc"
