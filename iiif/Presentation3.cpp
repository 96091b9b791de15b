/*
 * Checks an IIIF Presentation 3 manifest held as a parsed JSON tree, and reads from it the pages,
 * texts and languages a reader shows. Validate adds messages through TMessages: it checks the
 * context, type, id and label, then each canvas for its size and for an image it can show.
 * FirstPainting finds what a canvas paints (the first annotation's body, the first item of a
 * Choice, or a SpecificResource's source with its selector region), and FindImageService finds
 * that resource's Image API service. Presentation3Pictures turns both into one TPictureRow per
 * canvas with an image request address. LanguageMapText chooses a text by the wanted languages for
 * the info, metadata and language functions, and most readers refuse item arrays above
 * documentlimits::MaxCanvases.
 */
#include "iiif/Presentation3.h"

#include "iiif/DocumentLimits.h"
#include "iiif/ImageUrl.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

namespace {

constexpr std::string_view kPresentation3Context = "iiif.io/api/presentation/3/context.json";

// Missing appends the member's key to this text.
constexpr char16_t kMissingProperty[] = u" Property with an unexpected data type or property is missing in the manifest: ";

// Per-canvas texts; the canvas number follows each of them.
constexpr char16_t kCanvasNotObject[] = u"Canvas is not a JSON object. Canvas number:  ";
constexpr char16_t kCanvasTypeMissing[] = u"Missing canvas declaration (type \u201ECanvas\u201C). Canvas number:  ";
constexpr char16_t kCanvasIdMissing[] = u"Missing id in the canvas. Canvas number:  ";
constexpr char16_t kWidthPresent[] = u"Dimensions found in canvas. width Canvas number:  ";
constexpr char16_t kWidthMissing[] = u"Missing dimensions in the canvas property. - width Canvas number:  ";
constexpr char16_t kWidthInvalid[] = u"Canvas dimension is not a positive integer. - width Canvas number:  ";
constexpr char16_t kHeightPresent[] = u"Dimensions found in canvas. height Canvas number:  ";
constexpr char16_t kHeightMissing[] = u"Missing dimensions in the canvas property. - height Canvas number:  ";
constexpr char16_t kHeightInvalid[] = u"Canvas dimension is not a positive integer. - height Canvas number:  ";
constexpr char16_t kImageFound[] = u"Image found in canvas. Canvas number:  ";
constexpr char16_t kChoiceFound[] = u"Choice of images found in canvas; the first one is shown. Canvas number:  ";
constexpr char16_t kNoPainting[] =
    u"No painting annotation in the canvas: the page is shown without a picture. Canvas number:  ";
constexpr char16_t kImageWithoutAddress[] =
    u"The image of the canvas has neither an id nor an image service: the page is shown without a picture. "
    u"Canvas number:  ";
constexpr char16_t kSpecificSource[] =
    u"The canvas paints a SpecificResource: the image of its source is shown whole. Canvas number:  ";
constexpr char16_t kSpecificRegion[] =
    u"The canvas paints a SpecificResource: the region its selector names is asked of the source's image service. "
    u"Canvas number:  ";

// Joins several texts of one language entry, and several provider labels.
const QString kJoin = QStringLiteral("; ");

// Wraps the message list; Missing always adds a fatal error with code 99.
class TMessages {
public:
    explicit TMessages(TValidatorMessages& list) : FList(list) {}

    void Add(TmsgType type, qint32 code, const QString& text) { FList.Add(type, code, text); }
    void Missing(const char* key) { Add(msgFatalError, 99, QStringView(kMissingProperty).toString() + QLatin1String(key)); }
    // A per-canvas message: the text followed by the canvas number.
    void Canvas(TmsgType type, qint32 code, QStringView text, size_t index)
    {
        // The zero-based array index from Validate is passed on as it is.
        FList.AddNumbered(type, code, text, quint32(index));
    }
    TValidatorMessages& List() { return FList; }

private:
    TValidatorMessages& FList;
};

// A view of the string's bytes, with no copy; it stays valid only while the JSON string lives.
std::string_view View(const json::string& s) { return std::string_view(s.data(), s.size()); }

// A member that is a string; null otherwise.
const json::string* StringMember(const json::object& o, std::string_view key)
{
    const json::value* v = jsonutil::Find(o, key);
    return v ? v->if_string() : nullptr;
}

// An exact, case-sensitive match; a member that is not a string never matches.
bool MemberIs(const json::object& o, std::string_view key, std::string_view text)
{
    const json::string* s = StringMember(o, key);
    return s && View(*s) == text;
}

// The resource's address: "id", or the older "@id"; empty when neither is a string.
QString ResourceId(const json::object& o)
{
    // "id" wins over "@id": {"@id":"a","id":"b"} gives "b". A non-string "id" falls through to
    // "@id".
    for (std::string_view key : {"id", "@id"})
        if (const json::string* s = StringMember(o, key))
            return jsonutil::ToQ(*s).trimmed();
    return {};
}

// The address of the first resource a "thumbnail" names: a string, an object
// with an address, or an array of those.
QString FirstResourceId(const json::value& value)
{
    if (const json::string* s = value.if_string())
        return jsonutil::ToQ(*s).trimmed();
    if (const json::object* o = value.if_object())
        return ResourceId(*o);
    // In an array, the first element with a non-empty address wins: ["", {"id":"x"}] gives "x".
    // Nested arrays are skipped, so recursion goes one level deep.
    if (const json::array* a = value.if_array()) {
        for (const json::value& element : *a) {
            if (element.is_array())
                continue; // no nesting
            QString id = FirstResourceId(element);
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

// The strings of a language map's entry: a string, or the strings of an array.
QStringList EntryTexts(const json::value& value)
{
    QStringList texts;
    if (const json::string* s = value.if_string()) {
        texts.append(DisplayText(*s));
    } else if (const json::array* a = value.if_array()) {
        // Elements of an array that are not strings are skipped.
        for (const json::value& element : *a)
            if (const json::string* s = element.if_string())
                texts.append(DisplayText(*s));
    }
    return texts;
}

bool IsNoLanguage(std::string_view key) { return key == "none" || key == "@none"; }

// A string that names the version 2 or 3 Image API in one of the usual forms
// of a context or profile address: 2, 3 or 0.
int ImageApiIn(std::string_view text, std::string_view tail)
{
    for (const int version : {2, 3}) {
        const std::string_view prefix = version == 2 ? "iiif.io/api/image/2/" : "iiif.io/api/image/3/";
        const size_t at = text.find(prefix);
        if (at != std::string_view::npos && text.substr(at + prefix.size()).starts_with(tail))
            return version;
    }
    return 0;
}

// The first string of a value that names an Image API version, for a context
// or profile given as a string or an array.
int ImageApiOf(const json::value* value, std::string_view tail)
{
    if (!value)
        return 0;
    if (const json::string* s = value->if_string())
        return ImageApiIn(View(*s), tail);
    // In an array, the first string that names a version decides.
    if (const json::array* a = value->if_array())
        for (const json::value& element : *a)
            if (const json::string* s = element.if_string())
                if (const int version = ImageApiIn(View(*s), tail))
                    return version;
    return 0;
}

// A context or profile (a string or an array) that names Image API 1.0 or 1.1.
bool NamesImageApi1(const json::value* value)
{
    // Either address fragment anywhere in the text counts.
    const auto names = [](std::string_view text) {
        return text.find("iiif.io/api/image/1/") != std::string_view::npos
            || text.find("library.stanford.edu/iiif/image-api/") != std::string_view::npos;
    };
    if (!value)
        return false;
    if (const json::string* s = value->if_string())
        return names(View(*s));
    if (const json::array* a = value->if_array())
        for (const json::value& element : *a)
            if (const json::string* s = element.if_string(); s && names(View(*s)))
                return true;
    return false;
}

// The Image API version a service entry declares: by its type, its context or
// its profile; 0 when it is not an image service of version 1, 2 or 3.
int ServiceVersion(const json::object& service)
{
    // The order decides conflicts: the type names under "type", then under "@type", then a version
    // 2 or 3 context, then a version 2 or 3 profile, and only then version 1 by context or
    // profile.
    for (std::string_view key : {"type", "@type"}) {
        if (MemberIs(service, key, "ImageService2"))
            return 2;
        if (MemberIs(service, key, "ImageService3"))
            return 3;
        if (MemberIs(service, key, "ImageService1"))
            return 1;
    }
    if (const int version = ImageApiOf(jsonutil::Find(service, "@context"), "context.json"))
        return version;
    if (const int version = ImageApiOf(jsonutil::Find(service, "profile"), "level"))
        return version;
    return NamesImageApi1(jsonutil::Find(service, "@context")) || NamesImageApi1(jsonutil::Find(service, "profile")) ? 1 : 0;
}

// The painted resource of a canvas: the body of the first annotation of the
// first annotation page, the first item of a Choice. A SpecificResource is
// read as its "source" (an object), with the region its selector names.
struct TPainting {
    // nullptr when the canvas paints nothing that FirstPainting can reach.
    const json::object* body = nullptr;
    bool choice = false;
    bool specific = false;
    // The Image API region of the selector ("x,y,w,h" or "pct:x,y,w,h"); empty for the whole image.
    QString region;
};

// Only the array's first element is looked at; if that is not an object, the result is null even
// when later elements are objects.
const json::object* FirstObject(const json::object& o, std::string_view key)
{
    const json::value* v = jsonutil::Find(o, key);
    const json::array* a = v ? v->if_array() : nullptr;
    return a && !a->empty() ? a->front().if_object() : nullptr;
}

// The region of an "xywh=" media fragment ("xywh=x,y,w,h", "xywh=pixel:...",
// "xywh=percent:..."), as an Image API region; empty when it is none.
QString FragmentRegion(QString value)
{
    value = value.trimmed();
    // Only the part after the first "#" is kept, so a full address with a fragment and a bare
    // "xywh=" both work.
    if (const qsizetype hash = value.indexOf(QLatin1Char('#')); hash >= 0)
        value = value.mid(hash + 1);
    if (!value.startsWith(QLatin1String("xywh=")))
        return {};
    value = value.mid(5);
    QString prefix;
    if (value.startsWith(QLatin1String("pixel:"))) {
        value = value.mid(6);
    } else if (value.startsWith(QLatin1String("percent:"))) {
        value = value.mid(8);
        prefix = QStringLiteral("pct:");
    }
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 4)
        return {};
    for (const QString& part : parts) {
        bool number = false;
        const double d = part.toDouble(&number);
        if (!number || d < 0 || (prefix.isEmpty() && std::floor(d) != d))
            return {};
    }
    return prefix + parts.join(QLatin1Char(','));
}

// The region a selector (an object or an array of them) names: a
// FragmentSelector's xywh fragment or an ImageApiSelector's "region".
QString SelectorRegion(const json::value* selector)
{
    if (!selector)
        return {};
    // In an array, the first selector that gives a region wins.
    if (const json::array* list = selector->if_array()) {
        for (const json::value& element : *list)
            if (QString region = SelectorRegion(&element); !region.isEmpty())
                return region;
        return {};
    }
    const json::object* o = selector->if_object();
    if (!o)
        return {};
    if (MemberIs(*o, "type", "ImageApiSelector")) {
        const json::string* region = StringMember(*o, "region");
        const QString text = region ? jsonutil::ToQ(*region).trimmed() : QString();
        // A "full" region means the whole image, the same as no region.
        return text == QLatin1String("full") ? QString() : text;
    }
    // Any other selector object is read as a fragment through its "value", whatever its type.
    const json::string* value = StringMember(*o, "value");
    return value ? FragmentRegion(jsonutil::ToQ(*value)) : QString();
}

// The path followed is canvas.items[0].items[0].body, with a body array reduced to its first
// element. A Choice is resolved before a SpecificResource, so a Choice whose first item is a
// SpecificResource resolves to that item's source. A SpecificResource whose source is not an
// object stays the body, so IsImage rejects it.
TPainting FirstPainting(const json::object& canvas)
{
    TPainting painting;
    const json::object* page = FirstObject(canvas, "items");
    const json::object* annotation = page ? FirstObject(*page, "items") : nullptr;
    if (!annotation)
        return painting;
    const json::value* body = jsonutil::Find(*annotation, "body");
    if (body && body->is_array())
        body = body->get_array().empty() ? nullptr : &body->get_array().front();
    painting.body = body ? body->if_object() : nullptr;
    if (painting.body && MemberIs(*painting.body, "type", "Choice")) {
        painting.choice = true;
        painting.body = FirstObject(*painting.body, "items");
    }
    if (painting.body && MemberIs(*painting.body, "type", "SpecificResource")) {
        const json::value* source = jsonutil::Find(*painting.body, "source");
        if (source && source->is_object()) {
            painting.specific = true;
            // The selector is read from the SpecificResource, not from its source.
            painting.region = SelectorRegion(jsonutil::Find(*painting.body, "selector"));
            painting.body = &source->get_object();
        }
    }
    return painting;
}

bool IsImage(const json::object& body)
{
    // Accepts the version 3 type, or the older "@type" form.
    return MemberIs(body, "type", "Image") || MemberIs(body, "@type", "dctypes:Image");
}

bool IsSoundOrVideo(const json::object& body)
{
    for (std::string_view type : {"Sound", "Audio", "Video"})
        if (MemberIs(body, "type", type))
            return true;
    return MemberIs(body, "@type", "dctypes:Sound") || MemberIs(body, "@type", "dctypes:MovingImage");
}

// Supplies the type named in message 15; "type" is preferred over "@type".
QString TypeText(const json::object& body)
{
    for (std::string_view key : {"type", "@type"})
        if (const json::string* s = StringMember(body, key))
            return jsonutil::ToQ(*s);
    return QStringLiteral("a resource without a type");
}

enum class TDimension { missing, invalid, valid };

// A width or height: a JSON number with a whole value from 1 to INT_MAX.
TDimension ReadDimension(const json::value* value)
{
    // Null counts as missing, while strings and booleans are invalid. 1.0 is valid; 1.5, 0 and
    // values above INT_MAX are not.
    if (!value)
        return TDimension::missing;
    switch (value->kind()) {
    case json::kind::int64:
        return value->get_int64() >= 1 && value->get_int64() <= INT_MAX ? TDimension::valid : TDimension::invalid;
    case json::kind::uint64:
        return value->get_uint64() >= 1 && value->get_uint64() <= INT_MAX ? TDimension::valid : TDimension::invalid;
    case json::kind::double_: {
        const double d = value->get_double();
        return d >= 1 && d <= INT_MAX && std::floor(d) == d ? TDimension::valid : TDimension::invalid;
    }
    case json::kind::null:
        return TDimension::missing;
    default:
        return TDimension::invalid;
    }
}

// A valid size gives info code 6. A missing or invalid one gives warning code 2, with different
// texts.
void CheckDimension(const json::object& canvas, std::string_view key, size_t index, TMessages& out,
                    const char16_t* present, const char16_t* missing, const char16_t* invalid)
{
    switch (ReadDimension(jsonutil::Find(canvas, key))) {
    case TDimension::valid:
        out.Canvas(msgInfo, 6, present, index);
        break;
    case TDimension::missing:
        out.Canvas(msgWarning, 2, missing, index);
        break;
    case TDimension::invalid:
        out.Canvas(msgWarning, 2, invalid, index);
        break;
    }
}

// A canvas that is not an object gets one warning and no other check. Canvas warnings never change
// Validate's result.
void CheckCanvas(const json::value& value, size_t index, TMessages& out)
{
    const json::object* canvas = value.if_object();
    if (!canvas) {
        out.Canvas(msgWarning, 12, kCanvasNotObject, index);
        return;
    }
    if (!MemberIs(*canvas, "type", "Canvas"))
        out.Canvas(msgWarning, 13, kCanvasTypeMissing, index);
    if (ResourceId(*canvas).isEmpty())
        out.Canvas(msgWarning, 13, kCanvasIdMissing, index);
    if (const json::value* label = jsonutil::Find(*canvas, "label"); label && HasLongText(*label))
        AddLongCanvasLabel(out.List(), index);
    CheckDimension(*canvas, "width", index, out, kWidthPresent, kWidthMissing, kWidthInvalid);
    CheckDimension(*canvas, "height", index, out, kHeightPresent, kHeightMissing, kHeightInvalid);

    const TPainting painting = FirstPainting(*canvas);
    // Only the first matching case reports: no painting (14), not an image (15), an image with
    // neither a service nor an address (16), and otherwise info 14.
    if (!painting.body) {
        out.Canvas(msgWarning, 14, kNoPainting, index);
    } else if (!IsImage(*painting.body)) {
        const QString text =
            QStringLiteral("The canvas paints %1, not an image: the page is shown without a picture. Canvas number:  ")
                .arg(TypeText(*painting.body));
        out.Canvas(msgWarning, 15, text, index);
    } else if (FindImageService(*painting.body).version == 0 && ResourceId(*painting.body).isEmpty()) {
        out.Canvas(msgWarning, 16, kImageWithoutAddress, index);
    } else {
        out.Canvas(msgInfo, 14, painting.choice ? kChoiceFound : kImageFound, index);
        // A region is used only when the image has a service, as Presentation3Pictures does, so a
        // region without a service reports the source shown whole.
        if (painting.specific)
            out.Canvas(msgWarning, 17,
                       !painting.region.isEmpty() && FindImageService(*painting.body).version ? kSpecificRegion
                                                                                              : kSpecificSource,
                       index);
    }
}

// A language map has a text: some language gives a non-blank string.
bool HasText(const json::object& map)
{
    // True as soon as any language gives a string that is not blank after DisplayText.
    for (const json::key_value_pair& member : map)
        for (const QString& text : EntryTexts(member.value()))
            if (!text.trimmed().isEmpty())
                return true;
    return false;
}

bool IsCollectionType(const json::object& root) { return MemberIs(root, "type", "Collection"); }

// Returns false when the context, type, id or label check fails, and always for a collection or
// for items that are missing, empty or too many. The header messages come first in every case.
bool Validate(const json::object& manifest, TMessages& out)
{
    bool valid = true;

    // A context that is present but not version 3 is reported as unsupported; only a missing
    // context gets the "missing property" text.
    if (IsPresentation3(manifest)) {
        out.Add(msgInfo, 1, QStringLiteral("Manifest declared as IIIF Presentation API version 3.x."));
    } else if (!jsonutil::Find(manifest, "@context")) {
        out.Missing("@context");
        valid = false;
    } else {
        out.Add(msgFatalError, 1, QStringLiteral(" Unsupported IIIF Presentation API version."));
        valid = false;
    }

    // A type of "Collection" also gets a warning explaining that it has no canvases.
    if (const json::string* type = StringMember(manifest, "type")) {
        if (View(*type) == "Manifest") {
            out.Add(msgInfo, 2, QStringLiteral("Manifest is declared."));
        } else {
            out.Add(msgFatalError, 2, QStringLiteral("Missing manifest declaration."));
            if (View(*type) == "Collection")
                out.Add(msgWarning, 4,
                        QStringLiteral("The document is a collection: it lists manifests and has no canvases."));
            valid = false;
        }
    } else {
        out.Missing("type");
        valid = false;
    }

    // Only a non-blank "id" string counts here; unlike ResourceId, "@id" is not accepted.
    if (const json::string* id = StringMember(manifest, "id"); id && !jsonutil::ToQ(*id).trimmed().isEmpty()) {
        out.Add(msgInfo, 10, QStringLiteral("Manifest id found."));
    } else {
        out.Missing("id");
        valid = false;
    }

    // A language map with text is fine. A plain string is accepted with a warning and keeps the
    // manifest valid. Anything else is an error that makes the manifest invalid.
    const json::value* label = jsonutil::Find(manifest, "label");
    if (label && label->is_object() && HasText(label->get_object())) {
        out.Add(msgInfo, 11, QStringLiteral("Label present in manifest."));
    } else if (label && label->is_string() && !DisplayText(label->get_string()).trimmed().isEmpty()) {
        out.Add(msgWarning, 11, QStringLiteral("Label of the manifest is a plain string, not a language map."));
    } else {
        out.Add(msgError, 11, QStringLiteral("Missing label in the manifest."));
        valid = false;
    }

    // This runs before the collection check, so collections also get these messages.
    CheckLongTexts(manifest, {"label", "summary", "requiredStatement"}, out.List());

    // The items of a collection are manifests, not canvases.
    if (IsCollectionType(manifest))
        return false;

    const json::value* items = jsonutil::Find(manifest, "items");
    if (!items || !items->is_array()) {
        out.Missing("items");
        return false;
    }
    const json::array& canvases = items->get_array();
    if (canvases.empty()) {
        out.Add(msgFatalError, 3, QStringLiteral("Cannot read manifest: property items has no canvas."));
        return false;
    }
    // Too many canvases stops the check before any canvas is looked at.
    if (canvases.size() > documentlimits::MaxCanvases) {
        out.Add(msgFatalError, 5, documentlimits::TooManyCanvasesText());
        return false;
    }
    out.Add(msgInfo, 4, QStringLiteral("Canvas found."));
    for (size_t i = 0; i < canvases.size(); ++i)
        CheckCanvas(canvases[i], i, out);
    return valid;
}

// Blank means whitespace only; a text that is not blank is returned untrimmed.
std::optional<QString> NonBlank(QString text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

// The text of a member read as a language map; nullopt when blank or missing.
std::optional<QString> MapMember(const json::object& o, std::string_view key, const QStringList& wanted)
{
    const json::value* v = jsonutil::Find(o, key);
    return v ? NonBlank(LanguageMapText(*v, wanted)) : std::nullopt;
}

// The label and value of a requiredStatement or metadata entry.
struct TPair {
    std::optional<QString> label;
    std::optional<QString> value;
};

// A value that is not an object gives neither a label nor a value.
TPair ReadPair(const json::value& entry, const QStringList& wanted)
{
    const json::object* o = entry.if_object();
    if (!o)
        return {};
    return {MapMember(*o, "label", wanted), MapMember(*o, "value", wanted)};
}

// "provider" may be one agent or an array of them. Labels with two agents labelled A and B are
// joined as "A; B", and with no labels the result is nullopt.
std::optional<QString> ProviderText(const json::object& manifest, const QStringList& wanted)
{
    const json::value* provider = jsonutil::Find(manifest, "provider");
    if (!provider)
        return std::nullopt;
    QStringList labels;
    const auto add = [&labels, &wanted](const json::value& agent) {
        if (const json::object* o = agent.if_object())
            if (const std::optional<QString> label = MapMember(*o, "label", wanted))
                labels.append(*label);
    };
    if (const json::array* agents = provider->if_array())
        for (const json::value& agent : *agents)
            add(agent);
    else
        add(*provider);
    return NonBlank(labels.join(kJoin));
}

// Adds the languages of a language map (or of a version 2 value) to a list of them.
void AddMapLanguages(const json::value* value, QStringList& languages)
{
    // A map key is added once, compared without case, in map order. "none", "@none" and empty keys
    // are skipped. Version 2 values (an object with "@value", or an array) go through
    // AddValueLanguages, and a plain string adds nothing.
    if (!value)
        return;
    if (const json::object* map = value->if_object()) {
        if (map->contains("@value")) {
            AddValueLanguages(*value, languages);
            return;
        }
        for (const json::key_value_pair& member : *map) {
            const std::string_view key(member.key().data(), member.key().size());
            if (IsNoLanguage(key) || key.empty())
                continue;
            const QString language = jsonutil::ToQ(member.key());
            if (!languages.contains(language, Qt::CaseInsensitive))
                languages.append(language);
        }
    } else if (value->is_array()) {
        AddValueLanguages(*value, languages);
    }
}

void AddPairLanguages(const json::value& entry, QStringList& languages)
{
    if (const json::object* o = entry.if_object()) {
        AddMapLanguages(jsonutil::Find(*o, "label"), languages);
        AddMapLanguages(jsonutil::Find(*o, "value"), languages);
    }
}

} // namespace

// The context must equal the version 3 context address exactly, with http or https. It may be a
// string, or any element of an array.
bool IsPresentation3(const json::object& root)
{
    const json::value* context = jsonutil::Find(root, "@context");
    if (!context)
        return false;
    const auto names = [](const json::value& v) {
        const json::string* s = v.if_string();
        if (!s)
            return false;
        const std::string_view text = View(*s);
        return text == std::string("http://") + std::string(kPresentation3Context)
               || text == std::string("https://") + std::string(kPresentation3Context);
    };
    if (names(*context))
        return true;
    if (const json::array* list = context->if_array())
        for (const json::value& element : *list)
            if (names(element))
                return true;
    return false;
}

// Runs the TValidatorMessages overload and converts its messages into the list.
bool ValidatePresentation3(const json::object& manifest, QList<TValidatorErrorMsg>& messages, int* canvasCount)
{
    TValidatorMessages compact;
    const bool valid = ValidatePresentation3(manifest, compact, canvasCount);
    messages = compact.ToList();
    return valid;
}

// canvasCount counts the items array even above MaxCanvases, and is 0 for a collection or when
// items is not an array.
bool ValidatePresentation3(const json::object& manifest, TValidatorMessages& messages, int* canvasCount)
{
    messages.clear();
    if (canvasCount) {
        const json::value* items = jsonutil::Find(manifest, "items");
        *canvasCount = items && items->is_array() && !IsCollectionType(manifest) ? int(items->get_array().size()) : 0;
    }
    TMessages out(messages);
    return Validate(manifest, out);
}

// A string or a version 2 value is passed to DisplayText or ChooseLanguageText. For a map, each
// wanted language in order is matched by LanguagePart against the map's keys, then "none", then
// "@none", and last the first entry. Entries with no strings never count:
// {"de":[],"en":["Book","Volume"]} with nothing wanted gives "Book; Volume".
QString LanguageMapText(const json::value& map, const QStringList& wanted)
{
    if (const json::string* s = map.if_string())
        return DisplayText(*s);
    if (map.is_array())
        return ChooseLanguageText(map, wanted);
    const json::object* o = map.if_object();
    if (!o)
        return {};
    if (o->contains("@value")) // a single version 2 language object
        return ChooseLanguageText(map, wanted);
    // The languages that give some text, in map order.
    struct TEntry {
        std::string_view key;
        QStringList texts;
    };
    std::vector<TEntry> entries;
    for (const json::key_value_pair& member : *o) {
        QStringList texts = EntryTexts(member.value());
        if (!texts.isEmpty())
            entries.push_back({std::string_view(member.key().data(), member.key().size()), std::move(texts)});
    }
    if (entries.empty())
        return {};
    for (const QString& language : wanted) {
        const QString part = LanguagePart(language);
        // A wanted language whose part is empty cannot match and is skipped.
        if (part.isEmpty())
            continue;
        for (const TEntry& entry : entries)
            if (!IsNoLanguage(entry.key)
                && LanguagePart(QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size()))) == part)
                return entry.texts.join(kJoin);
    }
    for (std::string_view fallback : {"none", "@none"})
        for (const TEntry& entry : entries)
            if (entry.key == fallback)
                return entry.texts.join(kJoin);
    return entries.front().texts.join(kJoin);
}

TImageServiceRef FindImageService(const json::object& resource)
{
    // An entry counts only when it is an object with a version and a non-empty address. Trailing
    // slashes are removed, so an id ending in "abc/" becomes one ending in "abc". In an array, the
    // first entry that counts wins.
    const json::value* services = jsonutil::Find(resource, "service");
    if (!services)
        return {};
    const auto read = [](const json::value& entry) -> TImageServiceRef {
        const json::object* service = entry.if_object();
        if (!service)
            return {};
        const int version = ServiceVersion(*service);
        QString id = ResourceId(*service);
        while (id.endsWith(QLatin1Char('/')))
            id.chop(1);
        if (version == 0 || id.isEmpty())
            return {};
        return {version, id};
    };
    if (const json::array* list = services->if_array()) {
        for (const json::value& entry : *list)
            if (TImageServiceRef found = read(entry); found.version)
                return found;
        return {};
    }
    return read(*services);
}

// One row per canvas, with ID set to its index, even for canvases that cannot be shown. No rows at
// all for a collection, a missing items array or too many canvases.
std::vector<TPictureRow> Presentation3Pictures(const json::object& manifest, const QStringList& wanted)
{
    std::vector<TPictureRow> rows;
    const json::value* items = jsonutil::Find(manifest, "items");
    // The items of a collection are manifests, not canvases.
    if (!items || !items->is_array() || items->get_array().size() > documentlimits::MaxCanvases
        || IsCollectionType(manifest))
        return rows;
    const json::array& canvases = items->get_array();
    rows.reserve(canvases.size());
    for (size_t i = 0; i < canvases.size(); ++i) {
        TPictureRow row;
        row.ID = qint32(i);
        const json::object* canvas = canvases[i].if_object();
        if (!canvas) {
            row.Missing = NoPictureText();
            rows.push_back(std::move(row));
            continue;
        }
        if (const json::value* label = jsonutil::Find(*canvas, "label"))
            row.pLabel = LanguageMapText(*label, wanted);
        if (const json::value* id = jsonutil::Find(*canvas, "id"); id && id->is_string())
            row.CanvasId = jsonutil::ToQ(id->get_string());
        const TPainting painting = FirstPainting(*canvas);
        const TImageServiceRef service =
            painting.body && IsImage(*painting.body) ? FindImageService(*painting.body) : TImageServiceRef();
        if (service.version) {
            // A selector's region is asked of the service; a plain image is shown whole.
            const QString region = painting.region.isEmpty() ? QStringLiteral("full") : painting.region;
            // For a service S with no region: version 3 gives S/full/max/0/default.jpg, version 2
            // gives S/full/full/0/default.jpg, and version 1 gives S/full/full/0/native.jpg. A
            // region of pct:10,20,30,40 under version 2 gives
            // S/pct:10,20,30,40/full/0/default.jpg.
            row.ResId = service.id + QLatin1Char('/') + region
                        + (service.version == 3   ? QLatin1String("/max/0/default.jpg")
                           : service.version == 1 ? QLatin1String("/full/0/native.jpg")
                                                  : QLatin1String("/full/0/default.jpg"));
            row.DumbImg = false;
            row.ImageApiVersion = service.version;
        } else {
            // With no service, the image's own address is used as it is, and DumbImg marks it as a
            // plain image.
            row.ResId = painting.body && IsImage(*painting.body) ? ResourceId(*painting.body) : QString();
            row.DumbImg = true;
            row.ImageApiVersion = 0;
        }
        if (row.ResId.isEmpty()) {
            // Kept as a page of its own, so that the pages keep the manifest's numbers.
            row.Missing = painting.body && IsSoundOrVideo(*painting.body) ? SoundOrVideoPageText() : NoPictureText();
            rows.push_back(std::move(row));
            continue;
        }
        const json::value* thumbnail = jsonutil::Find(*canvas, "thumbnail");
        const QString thumbUrl = thumbnail ? FirstResourceId(*thumbnail) : QString();
        // A canvas thumbnail is used for the small picture. Failing that, a service image gets a
        // ",130" size request built by RewriteImageUrl, and a plain image its full address.
        if (!thumbUrl.isEmpty()) {
            row.IsThumb = true;
            row.ThumbUrl = thumbUrl;
            row.Location = row.ResId;
        } else if (service.version) {
            row.Location =
                RewriteImageUrl(row.ResId, QString(), QStringLiteral(",130"), QString(), QString(), QString());
        } else {
            row.Location = row.ResId;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString NoPictureText() { return QStringLiteral("No picture on this page"); }

QString SoundOrVideoPageText() { return QStringLiteral("Sound or video, which this reader does not play"); }

// The note is empty once any canvas paints an image, even after sound canvases were counted.
// Otherwise it counts sound and video canvases and sums their positive, finite durations.
QString Presentation3SoundAndVideoNote(const json::object& manifest)
{
    const json::value* items = jsonutil::Find(manifest, "items");
    if (!items || !items->is_array() || items->get_array().size() > documentlimits::MaxCanvases)
        return {};
    int count = 0;
    double seconds = 0;
    for (const json::value& value : items->get_array()) {
        const json::object* canvas = value.if_object();
        if (!canvas)
            continue;
        const TPainting painting = FirstPainting(*canvas);
        if (!painting.body)
            continue;
        if (IsImage(*painting.body))
            return {}; // a document with pictures shows them
        if (!IsSoundOrVideo(*painting.body))
            continue;
        ++count;
        if (const json::value* duration = jsonutil::Find(*canvas, "duration"); duration && duration->is_number()) {
            const double d = duration->to_number<double>();
            if (std::isfinite(d) && d > 0)
                seconds += d;
        }
    }
    if (count == 0)
        return {};
    QString note = QStringLiteral("This document holds sound or video (%1 items), which this reader does not play.").arg(count);
    if (seconds > 0) {
        // Rounded to whole seconds: 3725.4 seconds gives "1:02:05", and 65 seconds gives "1:05".
        const qint64 whole = qint64(std::llround(seconds));
        const qint64 hours = whole / 3600;
        const int minutes = int(whole / 60 % 60);
        const int rest = int(whole % 60);
        const QString clock = hours > 0 ? QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'))
                                        : QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
        note += QStringLiteral(" Duration: ") + clock + QLatin1Char('.');
    }
    return note;
}

CurrentDocumentInfo Presentation3Info(const json::object& manifest, const QStringList& wanted)
{
    CurrentDocumentInfo info;
    // The id is taken from "id" or "@id"; "rights" is copied unchanged when it is a string.
    info._id = ResourceId(manifest);
    if (const json::value* label = jsonutil::Find(manifest, "label"))
        info._label = LanguageMapText(*label, wanted);
    if (const json::string* rights = StringMember(manifest, "rights"))
        info._licence = jsonutil::ToQ(*rights);
    if (const std::optional<QString> summary = MapMember(manifest, "summary", wanted))
        info._description.append(*summary);
    return info;
}

void Presentation3BasicInfoLines(const json::object& manifest, QStringList* lines, const QStringList& wanted)
{
    if (!lines)
        return;
    lines->clear();
    // Each line present adds two entries, its caption and its text; a missing or blank one adds
    // nothing.
    const auto add = [lines](const char* caption, const std::optional<QString>& text) {
        if (text) {
            lines->append(QLatin1String(caption));
            lines->append(*text);
        }
    };
    const json::string* rights = StringMember(manifest, "rights");
    add("License: ", rights ? NonBlank(jsonutil::ToQ(*rights)) : std::nullopt);
    add("Label: ", MapMember(manifest, "label", wanted));
    add("Description: ", MapMember(manifest, "summary", wanted));
    const json::value* statement = jsonutil::Find(manifest, "requiredStatement");
    // Only the value of requiredStatement is shown here, under the caption "Attribution: ".
    add("Attribution: ", statement ? ReadPair(*statement, wanted).value : std::nullopt);
    add("Provider: ", ProviderText(manifest, wanted));
    const json::string* navDate = StringMember(manifest, "navDate");
    add("Date: ", navDate ? NonBlank(jsonutil::ToQ(*navDate)) : std::nullopt);
}

void Presentation3MetadataLines(const json::object& manifest, QStringList* lines, const QStringList& wanted)
{
    if (!lines)
        return;
    lines->clear();
    if (const std::optional<QString> id = NonBlank(ResourceId(manifest))) {
        lines->append(QStringLiteral("URL: "));
        lines->append(*id);
    }
    if (const json::value* statement = jsonutil::Find(manifest, "requiredStatement")) {
        const TPair pair = ReadPair(*statement, wanted);
        // requiredStatement becomes one line, under its own label or "Attribution" when it has
        // none, and only when it has a value.
        if (pair.value)
            lines->append(pair.label.value_or(QStringLiteral("Attribution")) + QLatin1String(": ") + *pair.value);
    }
    if (const std::optional<QString> summary = MapMember(manifest, "summary", wanted))
        lines->append(QStringLiteral("Description: ") + *summary);
    const json::value* metadata = jsonutil::Find(manifest, "metadata");
    if (const json::array* entries = metadata ? metadata->if_array() : nullptr) {
        for (const json::value& entry : *entries) {
            const TPair pair = ReadPair(entry, wanted);
            // Each metadata entry adds its label and its value as separate lines, each only when
            // present.
            if (pair.label)
                lines->append(*pair.label + QLatin1String(": "));
            if (pair.value)
                lines->append(*pair.value + QLatin1Char(' '));
        }
    }
}

// Languages are listed in discovery order: manifest label, summary, metadata, requiredStatement,
// then canvas labels. Canvas labels are read only when there are at most MaxCanvases canvases.
QStringList Presentation3Languages(const json::object& manifest)
{
    QStringList languages;
    AddMapLanguages(jsonutil::Find(manifest, "label"), languages);
    AddMapLanguages(jsonutil::Find(manifest, "summary"), languages);
    if (const json::value* metadata = jsonutil::Find(manifest, "metadata"))
        if (const json::array* entries = metadata->if_array())
            for (const json::value& entry : *entries)
                AddPairLanguages(entry, languages);
    if (const json::value* statement = jsonutil::Find(manifest, "requiredStatement"))
        AddPairLanguages(*statement, languages);
    if (const json::value* items = jsonutil::Find(manifest, "items"))
        if (const json::array* canvases = items->if_array(); canvases && canvases->size() <= documentlimits::MaxCanvases)
            for (const json::value& canvas : *canvases)
                if (const json::object* o = canvas.if_object())
                    AddMapLanguages(jsonutil::Find(*o, "label"), languages);
    return languages;
}
