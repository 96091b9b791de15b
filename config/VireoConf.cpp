/*
 * Loads the XML configuration from a file or from memory and binds it to the header's node
 * classes. A file goes through LoadVireo and then ParseVireo, which checks the size cap, makes a
 * stream-reader pass for depth, does a DOM parse and checks the root name, and only then wraps the
 * document in a TXMLVireo. LoadCfg turns the two exception types into a status and message, and
 * ReadVireoSettings takes the two values the program uses. Every getter and setter goes through
 * ChildElement, which adds a missing element to the in-memory tree, so reading also changes the
 * loaded document.
 */
#include "config/VireoConf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

const QString kRootName = QStringLiteral("vireo");

QString TooLarge(const QString& source)
{
    // The MB count comes from integer division: with the header's cap of 1024 * 1024 bytes it
    // reads "… is larger than 1 MB.".
    return QStringLiteral("%1 is larger than %2 MB.").arg(source).arg(kConfigMaxBytes / (1024 * 1024));
}

// True when elements nest deeper than kConfigMaxDepth. A pass of the stream
// reader alone, which stops at the first element too deep: the document tree
// (and its recursive teardown) is never built for such a text. What is not
// well-formed is left to the parser, which says where.
bool NestsTooDeep(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    // Counts open elements, with the root at depth 1. With a limit of 64, a chain 64 elements deep
    // passes, and the 65th nested start element returns true at once.
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > kConfigMaxDepth)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// Parses the bytes into a document bound to TXMLVireo; source names the
// configuration in error messages ("Configuration file "…"").
std::shared_ptr<IXMLVireo> ParseVireo(const QByteArray& xml, const QString& source)
{
    // Covers LoadVireoFromXml, which has no other size check. It also catches a file that grew
    // between LoadVireo's size test and its read of cap + 1 bytes.
    if (xml.size() > kConfigMaxBytes)
        throw EVireoError(TooLarge(source));
    if (NestsTooDeep(xml))
        throw EVireoError(QStringLiteral("%1 nests elements deeper than %2 levels.").arg(source).arg(kConfigMaxDepth));
    // QDomDocument (over QXmlStreamReader) never fetches external entities, and
    // it stops internal ones from expanding past a fixed limit.
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    // Namespace processing is off (false). On failure Qt fills error, line and column, which go
    // into the message as they come.
    if (!document.setContent(xml, false, &error, &line, &column)) {
        throw EVireoError(QStringLiteral("%1 is not well-formed XML at line %2, column %3: %4")
                              .arg(source)
                              .arg(line)
                              .arg(column)
                              .arg(error));
    }
    const QDomElement root = document.documentElement();
    // The root tag is compared exactly and case-sensitively with "vireo", so any other spelling is
    // refused before any node is bound.
    if (root.tagName() != kRootName) {
        throw EVireoError(QStringLiteral("%1 has the root element \"%2\" instead of \"%3\".")
                              .arg(source, root.tagName(), kRootName));
    }
    // QDomDocument copies share one tree, so the holder's copy keeps the parsed tree alive after
    // the local document goes out of scope.
    return std::make_shared<TXMLVireo>(document);
}

QString DescribeFile(const QString& fileName)
{
    // Paths are shown with the platform's separators: on Windows "C:/app/Folianne.cfg" appears as
    // "C:\app\Folianne.cfg".
    return QStringLiteral("Configuration file \"%1\"").arg(QDir::toNativeSeparators(fileName));
}

} // namespace

// The exception's message is always the fixed not-found text; the path is kept separately in
// FileName().
EVireoFileNotFound::EVireoFileNotFound(const QString& fileName)
    : EVireoError(QString::fromLatin1(kConfigNotFoundMessage)), FFileName(fileName)
{
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

std::shared_ptr<IXMLVireo> LoadVireo(const QString& fileName)
{
    // A missing path and an existing folder both fail isFile, so both end as EVireoFileNotFound
    // rather than as a read error.
    if (!QFileInfo(fileName).isFile())
        throw EVireoFileNotFound(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EVireoError(QStringLiteral("%1 cannot be read: %2.").arg(DescribeFile(fileName), file.errorString()));
    // No more than one byte past the cap is read, whatever the file's size.
    if (file.size() > kConfigMaxBytes)
        throw EVireoError(TooLarge(DescribeFile(fileName)));
    // The read asks for cap + 1 bytes. A file of exactly 1048576 bytes reads whole and passes. One
    // that grew past the cap after the size test yields 1048577 bytes, and ParseVireo refuses it.
    return ParseVireo(file.read(kConfigMaxBytes + 1), DescribeFile(fileName));
}

std::shared_ptr<IXMLVireo> LoadVireoFromXml(const QByteArray& xml)
{
    // "Configuration text" takes the place of the quoted file name in every message ParseVireo
    // raises.
    return ParseVireo(xml, QStringLiteral("Configuration text"));
}

TLoadCfgResult LoadCfg(const QString& exeDir, const QString& fileName)
{
    TLoadCfgResult result;
    try {
        // The catch order matters: EVireoFileNotFound derives from EVireoError, so caught second
        // it would be reported as Invalid. Exceptions of other types are not caught and leave
        // LoadCfg.
        result.Config = LoadVireo(QDir(exeDir).filePath(fileName));
        result.Status = TLoadCfgStatus::Loaded;
    } catch (const EVireoFileNotFound&) {
        result.Status = TLoadCfgStatus::NotFound;
        result.Message = QString::fromLatin1(kConfigNotFoundMessage);
    } catch (const EVireoError& e) {
        result.Status = TLoadCfgStatus::Invalid;
        result.Message = e.Message();
    }
    return result;
}

TVireoSettings ReadVireoSettings(IXMLVireo* config)
{
    TVireoSettings settings;
    // With a null config HasConfig stays false, so ServiceApiAddress falls back to the built-in
    // default. A loaded config with an empty auth still wins over that default.
    if (config == nullptr)
        return settings;
    // The chain creates appSettings, apiUrls, auth and probe in the loaded tree when they are
    // absent, and they then read as empty. Only probe is trimmed, so a probe of blanks becomes
    // empty and ProbeAddress uses the built-in probe.
    IXMLApiUrls& urls = config->appSettings().apiUrls();
    settings.HasConfig = true;
    settings.AuthUrl = urls.auth();
    settings.ProbeUrl = urls.probe().trimmed();
    return settings;
}

// ---------------------------------------------------------------------------
// Element access
// ---------------------------------------------------------------------------

namespace vireo_detail {

QDomElement ChildElement(const QDomElement& parent, const QString& name)
{
    // With duplicate names only the first matching child is read or written; later ones are left
    // untouched.
    QDomElement child = parent.firstChildElement(name);
    if (child.isNull()) {
        child = parent.ownerDocument().createElement(name);
        // QDomElement is a handle: appending through a copy changes the document.
        QDomElement(parent).appendChild(child);
    }
    // Returns a handle into the same tree, so text set through it shows in the owning document.
    return child;
}

// The element is taken by value, but a QDomElement copy refers to the same node, so the caller's
// tree changes.
void SetElementText(QDomElement element, const QString& value)
{
    // Removes every child, including nested elements and comments. Setting text on a group element
    // such as "position" would therefore drop its sub-elements.
    while (element.hasChildNodes())
        element.removeChild(element.firstChild());
    if (!value.isEmpty())
        element.appendChild(element.ownerDocument().createTextNode(value));
}

} // namespace vireo_detail

// ---------------------------------------------------------------------------
// Node classes
// ---------------------------------------------------------------------------

QString TXMLDokuments::favoritesFile() { return ChildText(QStringLiteral("favoritesFile")); }
// The setters write only the in-memory document; nothing in this file saves it back to disk.
void TXMLDokuments::setFavoritesFile(const QString& value) { SetChildText(QStringLiteral("favoritesFile"), value); }
QString TXMLDokuments::storageDir() { return ChildText(QStringLiteral("storageDir")); }
void TXMLDokuments::setStorageDir(const QString& value) { SetChildText(QStringLiteral("storageDir"), value); }

QString TXMLLogs::fileName() { return ChildText(QStringLiteral("fileName")); }
void TXMLLogs::setFileName(const QString& value) { SetChildText(QStringLiteral("fileName"), value); }
QString TXMLLogs::fileDir() { return ChildText(QStringLiteral("fileDir")); }
void TXMLLogs::setFileDir(const QString& value) { SetChildText(QStringLiteral("fileDir"), value); }

QString TXMLPathsAndFiles::workDir() { return ChildText(QStringLiteral("workDir")); }
void TXMLPathsAndFiles::setWorkDir(const QString& value) { SetChildText(QStringLiteral("workDir"), value); }
// ChildNode builds the child node on the first call and returns that same object afterwards. Its
// element handle is fixed from then on, even if the element is later removed from the tree.
IXMLDokuments& TXMLPathsAndFiles::dokuments() { return ChildNode(FDokuments, QStringLiteral("dokuments")); }
IXMLLogs& TXMLPathsAndFiles::logs() { return ChildNode(FLogs, QStringLiteral("logs")); }

QString TXMLPosition::x() { return ChildText(QStringLiteral("x")); }
void TXMLPosition::setX(const QString& value) { SetChildText(QStringLiteral("x"), value); }
QString TXMLPosition::y() { return ChildText(QStringLiteral("y")); }
void TXMLPosition::setY(const QString& value) { SetChildText(QStringLiteral("y"), value); }
// Width and height are text nodes: their value is the element's own text, read and set through
// text() and setText().
IXMLWidth& TXMLPosition::width() { return ChildNode(FWidth, QStringLiteral("width")); }
IXMLHeight& TXMLPosition::height() { return ChildNode(FHeight, QStringLiteral("height")); }

QString TXMLLogin::stayLogged() { return ChildText(QStringLiteral("stayLogged")); }
void TXMLLogin::setStayLogged(const QString& value) { SetChildText(QStringLiteral("stayLogged"), value); }
QString TXMLLogin::user() { return ChildText(QStringLiteral("user")); }
void TXMLLogin::setUser(const QString& value) { SetChildText(QStringLiteral("user"), value); }
// Read like any other value; as with every getter, reading creates an empty "pwd" element when
// none exists.
QString TXMLLogin::pwd() { return ChildText(QStringLiteral("pwd")); }
QString TXMLLogin::lastTime() { return ChildText(QStringLiteral("lastTime")); }
void TXMLLogin::setLastTime(const QString& value) { SetChildText(QStringLiteral("lastTime"), value); }

QString TXMLApiUrls::auth() { return ChildText(QStringLiteral("auth")); }
void TXMLApiUrls::setAuth(const QString& value) { SetChildText(QStringLiteral("auth"), value); }
QString TXMLApiUrls::dlbSrv() { return ChildText(QStringLiteral("dlbSrv")); }
void TXMLApiUrls::setDlbSrv(const QString& value) { SetChildText(QStringLiteral("dlbSrv"), value); }
QString TXMLApiUrls::checkUpdate() { return ChildText(QStringLiteral("checkUpdate")); }
void TXMLApiUrls::setCheckUpdate(const QString& value) { SetChildText(QStringLiteral("checkUpdate"), value); }
QString TXMLApiUrls::jsonValidator() { return ChildText(QStringLiteral("jsonValidator")); }
void TXMLApiUrls::setJsonValidator(const QString& value) { SetChildText(QStringLiteral("jsonValidator"), value); }
QString TXMLApiUrls::probe() { return ChildText(QStringLiteral("probe")); }
void TXMLApiUrls::setProbe(const QString& value) { SetChildText(QStringLiteral("probe"), value); }

QString TXMLGallery::thumbHeight() { return ChildText(QStringLiteral("thumbHeight")); }
void TXMLGallery::setThumbHeight(const QString& value) { SetChildText(QStringLiteral("thumbHeight"), value); }
QString TXMLGallery::thumbWidth() { return ChildText(QStringLiteral("thumbWidth")); }
void TXMLGallery::setThumbWidth(const QString& value) { SetChildText(QStringLiteral("thumbWidth"), value); }
QString TXMLGallery::minRowCount() { return ChildText(QStringLiteral("minRowCount")); }
void TXMLGallery::setMinRowCount(const QString& value) { SetChildText(QStringLiteral("minRowCount"), value); }
QString TXMLGallery::minColCount() { return ChildText(QStringLiteral("minColCount")); }
void TXMLGallery::setMinColCount(const QString& value) { SetChildText(QStringLiteral("minColCount"), value); }
QString TXMLGallery::thumbLoadSleepTime() { return ChildText(QStringLiteral("thumbLoadSleepTime")); }
void TXMLGallery::setThumbLoadSleepTime(const QString& value)
{
    SetChildText(QStringLiteral("thumbLoadSleepTime"), value);
}

IXMLPosition& TXMLAppSettings::position() { return ChildNode(FPosition, QStringLiteral("position")); }
IXMLLogin& TXMLAppSettings::login() { return ChildNode(FLogin, QStringLiteral("login")); }
QString TXMLAppSettings::favoritesLastModification() { return ChildText(QStringLiteral("favoritesLastModification")); }
void TXMLAppSettings::setFavoritesLastModification(const QString& value)
{
    SetChildText(QStringLiteral("favoritesLastModification"), value);
}
IXMLApiUrls& TXMLAppSettings::apiUrls() { return ChildNode(FApiUrls, QStringLiteral("apiUrls")); }
IXMLGallery& TXMLAppSettings::gallery() { return ChildNode(FGallery, QStringLiteral("gallery")); }

// The holder base is listed first, so it is built first and holds a shared copy of the document
// before TXMLNodeImpl binds the root element taken from that same tree.
TXMLVireo::TXMLVireo(const QDomDocument& document)
    : TVireoDocumentHolder{document}, TXMLNodeImpl(document.documentElement())
{
}

// Returned as written; nothing in this file compares or checks the version text.
QString TXMLVireo::cfgVersion() { return ChildText(QStringLiteral("cfgVersion")); }
void TXMLVireo::setCfgVersion(const QString& value) { SetChildText(QStringLiteral("cfgVersion"), value); }
IXMLPathsAndFiles& TXMLVireo::pathsAndFiles() { return ChildNode(FPathsAndFiles, QStringLiteral("pathsAndFiles")); }
IXMLAppSettings& TXMLVireo::appSettings() { return ChildNode(FAppSettings, QStringLiteral("appSettings")); }
