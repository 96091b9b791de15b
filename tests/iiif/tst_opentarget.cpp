// What the user hands over to open (dropped, pasted, given on the command
// line): manifest addresses, files, links carrying a manifest, content states
// in every encoding, and what is refused.
#include "iiif/OpenTarget.h"
#include "support/TestMain.h"

#include <QDir>
#include <QTest>
#include <QUrl>

namespace {

// A content state as a link carries it: base64url without padding.
QString Base64Url(const QByteArray& json)
{
    return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The same, of the JSON with its characters percent-encoded first (as a web
// page's script encodes a URI component).
QString Base64UrlOfEncoded(const QByteArray& json) { return Base64Url(json.toPercentEncoding()); }

QString Link(const QString& parameter, const QString& value)
{
    return QStringLiteral("https://viewer.example.org/view?%1=%2&lang=en")
        .arg(parameter, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

const QString kManifest = QStringLiteral("https://example.org/object1/manifest");
const QString kCanvas = QStringLiteral("https://example.org/object1/canvas7");

// A region of a canvas in a manifest, as an annotation.
const QByteArray kRegionOfCanvas = J(
    "{'@context':'http://iiif.io/api/presentation/3/context.json','id':'https://example.org/import/1',"
    "'type':'Annotation','motivation':['contentState'],"
    "'target':{'id':'https://example.org/object1/canvas7#xywh=1000,2000,1000,2000','type':'Canvas',"
    "'partOf':[{'id':'https://example.org/object1/manifest','type':'Manifest'}]}}");
// A manifest, as an annotation.
const QByteArray kManifestAnnotation = J(
    "{'@context':'http://iiif.io/api/presentation/3/context.json','id':'https://example.org/import/2',"
    "'type':'Annotation','motivation':['contentState'],"
    "'target':{'id':'https://example.org/object1/manifest','type':'Manifest'}}");
// The annotation left out: the target alone.
const QByteArray kBareCanvas = J(
    "{'id':'https://example.org/object1/canvas7','type':'Canvas',"
    "'partOf':[{'id':'https://example.org/object1/manifest','type':'Manifest'}]}");
const QByteArray kBareManifest = J("{'id':'https://example.org/object1/manifest','type':'Manifest'}");
// A part of a canvas through a specific resource with a selector.
const QByteArray kSpecificResource = J(
    "{'type':'Annotation','motivation':['contentState'],"
    "'target':{'type':'SpecificResource','source':{'id':'https://example.org/object1/canvas7','type':'Canvas',"
    "'partOf':[{'id':'https://example.org/object1/manifest','type':'Manifest'}]},"
    "'selector':{'type':'FragmentSelector','value':'xywh=10,20,30,40'}}}");
// The source by its address, the manifest on the specific resource.
const QByteArray kSpecificResourceSourceId = J(
    "{'type':'Annotation','target':{'type':'SpecificResource','source':'https://example.org/object1/canvas7',"
    "'partOf':[{'id':'https://example.org/object1/manifest','type':'Manifest'}]}}");
// Several targets: the first that names a manifest.
const QByteArray kTargets = J(
    "{'type':'Annotation','target':[{'type':'Range','id':'https://example.org/r1'},"
    "{'id':'https://example.org/object1/canvas7#t=10,20','type':'Canvas',"
    "'partOf':[{'id':'https://example.org/object1/manifest','type':'Manifest'}]}]}");
// The target by its address alone.
const QByteArray kTargetAddress = J("{'type':'Annotation','target':'https://example.org/object1/manifest'}");
// The older documents' names.
const QByteArray kOlderCanvas = J(
    "{'@id':'https://example.org/object1/canvas7','@type':'sc:Canvas','within':'https://example.org/object1/manifest'}");
const QByteArray kNoManifest = J("{'id':'https://example.org/object1/canvas7','type':'Canvas'}");
const QByteArray kRange = J("{'type':'Annotation','target':{'id':'https://example.org/r1','type':'Range'}}");
const QByteArray kFileManifest = J("{'id':'file:///etc/passwd','type':'Manifest'}");

QString FileUrl(const QString& absolutePath) { return QStringLiteral("file://") + absolutePath; }

} // namespace

class TestOpenTarget : public QObject {
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("manifest"); // empty: refused
        QTest::addColumn<QString>("canvas");

        const QString none;
        // Manifest addresses are taken as they are.
        QTest::newRow("https manifest") << kManifest << kManifest << none;
        QTest::newRow("http manifest with a query") << "http://example.org/m.json?v=2" << "http://example.org/m.json?v=2" << none;
        QTest::newRow("spaces around") << "  " + kManifest + "\n" << kManifest << none;
        QTest::newRow("list of addresses, comment first") << "# dragged\r\n" + kManifest + "\r\nhttps://example.org/other"
                                                          << kManifest << none;
        // Files and paths.
        QTest::newRow("absolute path") << "/data/books/m.json" << FileUrl("/data/books/m.json") << none;
        QTest::newRow("absolute path with a space") << "/data/my books/m.json" << FileUrl("/data/my books/m.json") << none;
        QTest::newRow("relative path") << "books/m.json" << FileUrl(QDir::currentPath() + "/books/m.json") << none;
        QTest::newRow("relative path upwards") << "../m.json"
                                               << FileUrl(QDir::cleanPath(QDir::currentPath() + "/../m.json")) << none;
        QTest::newRow("file address") << "file:///data/books/m.json" << FileUrl("/data/books/m.json") << none;
        QTest::newRow("file address of localhost") << "file://localhost/data/m.json" << FileUrl("/data/m.json") << none;
        QTest::newRow("file address with dots") << "file:///data/books/../m.json" << FileUrl("/data/m.json") << none;
        QTest::newRow("file address, encoded space") << "file:///data/my%20books/m.json"
                                                     << FileUrl("/data/my books/m.json") << none;
        // Links carrying their manifest.
        QTest::newRow("manifest= encoded") << "https://example.org/viewer?manifest=https%3A%2F%2Fx.org%2Fm.json"
                                           << "https://x.org/m.json" << none;
        QTest::newRow("manifest= plain, more parameters") << "https://example.org/viewer?page=3&manifest=https://x.org/m.json&p=1"
                                                          << "https://x.org/m.json" << none;
        QTest::newRow("manifest= with its own query") << Link("manifest", "https://x.org/m?id=5&f=json")
                                                      << "https://x.org/m?id=5&f=json" << none;
        // Content states in a link.
        QTest::newRow("iiif-content base64url") << Link("iiif-content", Base64Url(kRegionOfCanvas)) << kManifest << kCanvas;
        QTest::newRow("iiif-content base64url of encoded JSON")
            << Link("iiif-content", Base64UrlOfEncoded(kRegionOfCanvas)) << kManifest << kCanvas;
        QTest::newRow("iiif-content in the link unencoded")
            << "https://viewer.example.org/?iiif-content=" + Base64Url(kRegionOfCanvas) << kManifest << kCanvas;
        QTest::newRow("iiif-content URL-encoded JSON") << Link("iiif-content", QString::fromUtf8(kRegionOfCanvas))
                                                       << kManifest << kCanvas;
        QTest::newRow("iiif-content address") << Link("iiif-content", kManifest) << kManifest << none;
        QTest::newRow("iiif-content standard base64 with padding")
            << Link("iiif-content", QString::fromLatin1(kBareManifest.toBase64())) << kManifest << none;
        // Content states as they are.
        QTest::newRow("region of a canvas, JSON") << QString::fromUtf8(kRegionOfCanvas) << kManifest << kCanvas;
        QTest::newRow("region of a canvas, base64url") << Base64Url(kRegionOfCanvas) << kManifest << kCanvas;
        QTest::newRow("region of a canvas, base64url of encoded JSON") << Base64UrlOfEncoded(kRegionOfCanvas)
                                                                       << kManifest << kCanvas;
        QTest::newRow("manifest annotation") << QString::fromUtf8(kManifestAnnotation) << kManifest << none;
        QTest::newRow("manifest annotation, base64url") << Base64Url(kManifestAnnotation) << kManifest << none;
        QTest::newRow("canvas alone") << QString::fromUtf8(kBareCanvas) << kManifest << kCanvas;
        QTest::newRow("manifest alone") << QString::fromUtf8(kBareManifest) << kManifest << none;
        QTest::newRow("specific resource") << QString::fromUtf8(kSpecificResource) << kManifest << kCanvas;
        QTest::newRow("specific resource, source by address") << Base64Url(kSpecificResourceSourceId) << kManifest << kCanvas;
        QTest::newRow("several targets") << QString::fromUtf8(kTargets) << kManifest << kCanvas;
        QTest::newRow("target by address") << QString::fromUtf8(kTargetAddress) << kManifest << none;
        QTest::newRow("older names") << QString::fromUtf8(kOlderCanvas) << kManifest << kCanvas;
        // Refused.
        QTest::newRow("bad base64 in a link") << Link("iiif-content", "eyJpZCI6*Imh0dHBz!") << none << none;
        QTest::newRow("base64url cut short") << Base64Url(kBareManifest).left(30) << none << none;
        QTest::newRow("base64url of no JSON") << Link("iiif-content", Base64Url("not a content state at all")) << none << none;
        QTest::newRow("JSON without a manifest") << QString::fromUtf8(kNoManifest) << none << none;
        QTest::newRow("content state of a range") << QString::fromUtf8(kRange) << none << none;
        QTest::newRow("content state naming a file") << Base64Url(kFileManifest) << none << none;
        QTest::newRow("link naming a file") << Link("manifest", "file:///etc/passwd") << none << none;
        QTest::newRow("broken JSON") << "{'id':" << none << none;
        QTest::newRow("file of another computer") << "file://server/share/m.json" << none << none;
        QTest::newRow("http without a host") << "http:///m.json" << none << none;
        QTest::newRow("other scheme") << "ftp://example.org/m.json" << none << none;
        QTest::newRow("script") << "javascript:alert(1)" << none << none;
        QTest::newRow("empty") << "" << none << none;
        QTest::newRow("blank lines") << " \n\t\n" << none << none;
        QTest::newRow("too long") << QString(kOpenTargetMaxChars + 1, QLatin1Char('a')) << none << none;
    }

    void read()
    {
        QFETCH(QString, text);
        QFETCH(QString, manifest);
        QFETCH(QString, canvas);
        const TOpenTarget target = OpenTargetFrom(text);
        QCOMPARE(target.manifestUrl, manifest);
        QCOMPARE(target.canvasId, canvas);
        // Refused with a reason; opened without one.
        QCOMPARE(target.error.isEmpty(), !manifest.isEmpty());
    }
};

FOLIANNE_TEST(TestOpenTarget)
#include "tst_opentarget.moc"
