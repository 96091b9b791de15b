/*
 * Turns a text the user drops, pastes or passes on the command line into a TOpenTarget.
 * OpenTargetFrom sorts the text by its shape (JSON, a list of lines, a local path, an http(s)
 * link, a file: address, bare text) and hands it on. A content state goes through
 * FromContentStateText, which undoes percent or base64url encoding, to FromContentStateJson, which
 * parses it and walks it with Resolve. Resolve fills a TNamed with the manifest and canvas it
 * finds, recursing through SpecificResource sources and Annotation targets. OpenRefusal applies
 * the same IsWebAddress test to addresses whose origin is a link.
 */
#include "iiif/OpenTarget.h"

#include "iiif/JsonUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Content states nest their resources a few levels deep at most (an
// annotation, its specific resource, its canvas).
constexpr int kMaxNesting = 8;

bool IsWebAddress(const QString& text)
{
    // StrictMode makes a malformed text fail to parse instead of being patched up.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString Member(const json::object& o, std::string_view key, std::string_view oldKey)
{
    // The current key is tried first and the older one second. A non-string value under the first
    // key does not stop the second from being read; empty when neither holds a string.
    for (std::string_view k : {key, oldKey}) {
        if (const json::value* v = jsonutil::Find(o, k); v && v->is_string())
            return jsonutil::ToQ(v->get_string());
    }
    return QString();
}

QString TypeOf(const json::object& o) { return Member(o, "type", "@type"); }
QString IdOf(const json::object& o) { return Member(o, "id", "@id"); }

// type is name, or name with a prefix of the older documents ("sc:Canvas", "oa:Annotation").
bool IsType(const QString& type, QLatin1StringView name)
{
    // A prefix is accepted only as two characters and a colon: "sc:Canvas" has size 9 = 6 + 3 with
    // ':' at index 2 and matches "Canvas". "xCanvas" and "abcd:Canvas" do not.
    return type == name || (type.size() == name.size() + 3 && type.endsWith(name) && type.at(2) == QLatin1Char(':'));
}

// A canvas's address without the region or time it points at.
QString CanvasAddress(QString id)
{
    const qsizetype hash = id.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        const QStringView fragment = QStringView(id).mid(hash + 1);
        if (fragment.startsWith(QLatin1String("xywh=")) || fragment.startsWith(QLatin1String("t=")))
            id.truncate(hash);
    }
    return id;
}

// The first manifest that o says it is part of.
QString PartOfManifest(const json::object& o)
{
    // "partOf" is read before "within". When "partOf" names no manifest, "within" is still tried.
    // Each may be a string, an object or an array; in an array the first entry that names a
    // manifest wins.
    for (std::string_view key : {std::string_view("partOf"), std::string_view("within")}) {
        const json::value* v = jsonutil::Find(o, key);
        if (!v)
            continue;
        auto manifestOf = [](const json::value& entry) -> QString {
            if (entry.is_string())
                return jsonutil::ToQ(entry.get_string());
            const json::object* e = entry.if_object();
            if (!e)
                return QString();
            const QString type = TypeOf(*e);
            // An untyped object is taken as a manifest. A typed one must be a Manifest, so a
            // Collection listed in partOf is passed over.
            return type.isEmpty() || IsType(type, QLatin1StringView("Manifest")) ? IdOf(*e) : QString();
        };
        if (const json::array* list = v->if_array()) {
            for (const json::value& entry : *list)
                if (QString id = manifestOf(entry); !id.isEmpty())
                    return id;
        } else if (QString id = manifestOf(*v); !id.isEmpty()) {
            return id;
        }
    }
    return QString();
}

// The manifest and canvas found so far. Resolve writes them in place, and nested calls add to what
// outer calls have set.
struct TNamed {
    QString manifest;
    QString canvas;
};

// What the resource v names; false when it names no manifest.
bool Resolve(const json::value& v, TNamed& out, int depth)
{
    // Bounds the recursion on nested content states; each SpecificResource source and Annotation
    // target adds one level.
    if (depth > kMaxNesting)
        return false;
    const json::object* o = v.if_object();
    if (!o)
        return false;
    const QString type = TypeOf(*o);
    if (IsType(type, QLatin1StringView("Manifest")) || IsType(type, QLatin1StringView("Collection"))) {
        out.manifest = IdOf(*o);
        return !out.manifest.isEmpty();
    }
    // The canvas is recorded even when no partOf or within names its manifest. A SpecificResource
    // around it can then supply the manifest.
    if (IsType(type, QLatin1StringView("Canvas"))) {
        out.canvas = CanvasAddress(IdOf(*o));
        out.manifest = PartOfManifest(*o);
        return !out.manifest.isEmpty();
    }
    // Compared exactly, with no prefixed form accepted.
    if (type == QLatin1String("SpecificResource")) {
        const json::value* source = jsonutil::Find(*o, "source");
        if (!source)
            return false;
        if (source->is_string()) {
            out.canvas = CanvasAddress(jsonutil::ToQ(source->get_string()));
        } else if (!Resolve(*source, out, depth + 1) && out.canvas.isEmpty()) {
            return false;
        }
        if (out.manifest.isEmpty())
            out.manifest = PartOfManifest(*o);
        return !out.manifest.isEmpty();
    }
    if (IsType(type, QLatin1StringView("Annotation"))) {
        const json::value* target = jsonutil::Find(*o, "target");
        if (!target)
            target = jsonutil::Find(*o, "on"); // the older documents' name for it
        if (!target)
            return false;
        // A target given by its address alone is the document's address.
        auto resolveTarget = [&](const json::value& t) {
            if (t.is_string()) {
                out = TNamed{jsonutil::ToQ(t.get_string()), QString()};
                return !out.manifest.isEmpty();
            }
            // Cleared before each try, so a failed entry of a target array leaves no canvas or
            // manifest behind for the next one.
            out = TNamed();
            return Resolve(t, out, depth + 1);
        };
        if (const json::array* list = target->if_array()) {
            for (const json::value& t : *list)
                if (resolveTarget(t))
                    return true;
            // An empty target array names nothing.
            return false;
        }
        return resolveTarget(*target);
    }
    return false;
}

TOpenTarget Failure(const QString& error)
{
    // Only error is set. An empty manifestUrl is how a failure shows.
    TOpenTarget t;
    t.error = error;
    return t;
}

TOpenTarget FromContentStateJson(const QByteArray& bytes)
{
    const auto parsed = jsonutil::TryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
    // A parse failure and any non-object are refused before Resolve.
    if (!parsed || !parsed->is_object())
        return Failure(QStringLiteral("The content state is not a JSON object."));
    TNamed named;
    if (!Resolve(*parsed, named, 0))
        return Failure(QStringLiteral("The content state names no manifest."));
    // Every manifest a content state names must be a web address, even in JSON the user typed. A
    // content state therefore never opens a local file.
    if (!IsWebAddress(named.manifest))
        return Failure(QStringLiteral("The content state's manifest is not an http or https address: %1").arg(named.manifest));
    TOpenTarget t;
    t.manifestUrl = named.manifest;
    t.canvasId = named.canvas;
    return t;
}

bool IsBase64UrlText(QStringView s)
{
    // '=' is accepted so padded text passes. An empty string passes too.
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_'
                        || u == '=';
        if (!ok)
            return false;
    }
    return true;
}

// A bare text that reads as an encoded content state rather than a file name:
// long, of the base64url alphabet only, and opening as an encoded "{" or "%7B".
bool LooksLikeEncodedContentState(const QString& s)
{
    // The minimum of 16 characters and the opening test keep ordinary short file names from being
    // taken for content states.
    return s.size() >= 16 && IsBase64UrlText(s)
           && (s.startsWith(QLatin1Char('e')) || s.startsWith(QLatin1String("JTdC")));
}

// A content state as a link parameter or a text carries it: JSON, JSON with
// its characters percent-encoded, base64url-encoded JSON (of either), or the
// address of the document.
TOpenTarget FromContentStateText(const QString& text)
{
    // Order matters. JSON and percent-encoded JSON are recognised by their first characters, and a
    // web address is taken before base64, so an address is never decoded.
    const QString s = text.trimmed();
    if (s.isEmpty())
        return Failure(QStringLiteral("The content state is empty."));
    if (s.startsWith(QLatin1Char('{')))
        return FromContentStateJson(s.toUtf8());
    if (s.startsWith(QLatin1String("%7B"), Qt::CaseInsensitive))
        return FromContentStateJson(QByteArray::fromPercentEncoding(s.toLatin1()));
    if (IsWebAddress(s)) {
        TOpenTarget t;
        t.manifestUrl = s;
        return t;
    }
    // Standard base64's two characters and its padding are taken too.
    QString normalized = s;
    // Standard base64 is mapped onto the url alphabet and its trailing padding dropped. An '='
    // still left inside is then refused. A length of 4n+1 cannot be base64: "eyJ9" (4) decodes, a
    // 5-character text is refused.
    normalized.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
    while (normalized.endsWith(QLatin1Char('=')))
        normalized.chop(1);
    if (!IsBase64UrlText(normalized) || normalized.contains(QLatin1Char('=')) || normalized.size() % 4 == 1)
        return Failure(QStringLiteral("The content state is not base64url-encoded."));
    // AbortOnBase64DecodingErrors turns bad input into a failed result instead of partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        normalized.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Failure(QStringLiteral("The content state is not base64url-encoded."));
    QByteArray bytes = *decoded;
    // Decoded bytes that start with '%' are percent-encoded JSON and are decoded once more.
    if (bytes.startsWith('%'))
        bytes = QByteArray::fromPercentEncoding(bytes);
    return FromContentStateJson(bytes);
}

TOpenTarget FromLocalPath(const QString& path)
{
    if (path.isEmpty())
        return Failure(QStringLiteral("The address names no file."));
    TOpenTarget t;
    // A relative path is made absolute against the current directory, and cleanPath removes "."
    // and ".." segments. Whether the file exists is not checked.
    t.manifestUrl = QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toString();
    return t;
}

} // namespace

TOpenTarget OpenTargetFrom(const QString& text)
{
    // The untrimmed length is checked before any other work.
    if (text.size() > kOpenTargetMaxChars)
        return Failure(QStringLiteral("The text is too long to be an address."));
    QString s = text.trimmed();
    if (s.isEmpty())
        return Failure(QStringLiteral("Nothing to open."));
    // The whole text is tested before it is split, so a JSON content state spread over lines stays
    // one.
    if (s.startsWith(QLatin1Char('{')))
        return FromContentStateJson(s.toUtf8());
    // A list of addresses (as dragged from some programs): the first.
    if (s.contains(QLatin1Char('\n'))) {
        const QStringList lines = s.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        s.clear();
        for (const QString& line : lines) {
            const QString l = line.trimmed();
            // Lines starting with '#' are skipped as comments of the list.
            if (!l.isEmpty() && !l.startsWith(QLatin1Char('#'))) {
                s = l;
                break;
            }
        }
        if (s.isEmpty())
            return Failure(QStringLiteral("Nothing to open."));
        // A JSON line is a content state (cut short here), never a file name.
        if (s.startsWith(QLatin1Char('{')))
            return FromContentStateJson(s.toUtf8());
    }
    // Absolute paths are taken before any URL parsing. A Windows drive path such as "C:/x" never
    // reaches QUrl, which would read "c" as its scheme.
    if (QDir::isAbsolutePath(s) && !s.startsWith(QLatin1String("//")))
        return FromLocalPath(s);

    const QUrl url(s);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (!IsWebAddress(s))
            return Failure(QStringLiteral("Not a valid address: %1").arg(s));
        const QUrlQuery query(url);
        // A link carrying both parameters is read by "iiif-content".
        if (query.hasQueryItem(QStringLiteral("iiif-content")))
            return FromContentStateText(query.queryItemValue(QStringLiteral("iiif-content"), QUrl::FullyDecoded));
        if (query.hasQueryItem(QStringLiteral("manifest"))) {
            const QString manifest = query.queryItemValue(QStringLiteral("manifest"), QUrl::FullyDecoded).trimmed();
            if (!IsWebAddress(manifest))
                return Failure(QStringLiteral("The link's manifest is not an http or https address: %1").arg(manifest));
            TOpenTarget t;
            t.manifestUrl = manifest;
            return t;
        }
        // A link with neither parameter is taken as the manifest's own address.
        TOpenTarget t;
        t.manifestUrl = s;
        return t;
    }
    if (scheme == QLatin1String("file")) {
        if (!url.isValid())
            return Failure(QStringLiteral("Not a valid address: %1").arg(s));
        if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return Failure(QStringLiteral("Files of other computers are not opened: %1").arg(s));
        // With the host cleared, toLocalFile returns a plain path instead of a "//localhost/..."
        // network path.
        QUrl local = url;
        local.setHost(QString()); // "localhost" is this computer
        return FromLocalPath(local.toLocalFile());
    }
    if (scheme.isEmpty()) {
        // A bare text is read as an encoded content state only when no file of that name exists,
        // so an existing file with such a name still opens.
        if (LooksLikeEncodedContentState(s) && !QFileInfo::exists(s))
            return FromContentStateText(s);
        return FromLocalPath(s);
    }
    // Any other scheme, such as "ftp:", is refused.
    return Failure(QStringLiteral("Not an address of a IIIF document: %1").arg(s));
}

QString LocalLinkRefusedText()
{
    return QStringLiteral("This link points to a local file; open local files with Open\u2026");
}

QString OpenRefusal(const QString& url, TOpenOrigin origin)
{
    // The user's own acts are never refused. A link passes only as a web address after trimming.
    // Every other scheme gets the same local-file text.
    if (origin == TOpenOrigin::User || IsWebAddress(url.trimmed()))
        return QString();
    return LocalLinkRefusedText();
}
