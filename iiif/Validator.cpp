/*
 * Checks a IIIF Presentation 2 manifest given as raw bytes and fills a message list with info,
 * warning and fatal entries, returning whether the manifest can be read. ValidateManifest parses
 * the bytes, counts the canvases of the first sequence and then runs Validate. Validate checks
 * @context, @type, long texts, the sequences and the first sequence's canvases, and CheckCanvases
 * adds the per-canvas messages. The QList overloads gather everything in a compact
 * TValidatorMessages and copy it out when they leave, even when a raise unwinds them.
 */
#include "iiif/Validator.h"

#include "iiif/CanvasObject.h"
#include "iiif/DocumentLimits.h"
#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"

namespace {

// Presentation API 2 context, http form only; searched anywhere in @context.
constexpr std::string_view kPresentation2Context = "http://iiif.io/api/presentation/2";

// Missing appends the key's name to this text as a fatal message with code 99; the leading space
// is part of the message.
constexpr char16_t kMissingProperty[] = u" Property with an unexpected data type or property is missing in the manifest: ";

// Per-canvas texts; the canvas number follows each of them.
constexpr char16_t kLabelPresent[] = u"Label present in canvas Canvas number:  ";
constexpr char16_t kLabelMissing[] =
    u"Missing label in the canvas property. Using default \u201E-\u201C instead. Canvas number:  ";
constexpr char16_t kWidthPresent[] = u"Dimensions found in canvas. width Canvas number:  ";
constexpr char16_t kWidthMissing[] = u"Missing dimensions in the canvas property. - width Canvas number:  ";
constexpr char16_t kHeightPresent[] = u"Dimensions found in canvas. height Canvas number:  ";
constexpr char16_t kHeightMissing[] = u"Missing dimensions in the canvas property. - height Canvas number:  ";

// Holds only a reference to the caller's list, so it must not outlive that list.
class TMessages {
public:
    explicit TMessages(TValidatorMessages& list) : FList(list) {}

    void Add(TmsgType type, qint32 code, const QString& text) { FList.Add(type, code, text); }
    // Grows the capacity to the current size plus count, so that a run of per-canvas messages does
    // not reallocate again and again.
    void ReserveMore(size_t count) { FList.reserve(FList.size() + qsizetype(count)); }
    void Missing(const char* key) { Add(msgFatalError, 99, QStringView(kMissingProperty).toString() + QLatin1String(key)); }
    // A per-canvas message: the text followed by the canvas number.
    void Canvas(TmsgType type, qint32 code, QStringView text, size_t index)
    {
        // The number is the zero-based position that CheckCanvases passes, cast to quint32.
        FList.AddNumbered(type, code, text, quint32(index));
    }
    TValidatorMessages& List() { return FList; }

private:
    TValidatorMessages& FList;
};

// A label read as text and trimmed is not empty. Numbers and booleans always
// have a text; null reads empty; objects and arrays (language-tagged values)
// cannot be read as text.
bool LabelPresent(const json::value* label)
{
    if (!label)
        return false;
    switch (label->kind()) {
    case json::kind::string: {
        const json::string& s = label->get_string();
        // Scans bytes first so that most labels never need converting: any ASCII byte other than a
        // space or tab through carriage return proves the label is not blank. For "  x" the scan
        // returns true at 'x'.
        bool nonAscii = false;
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80)
                nonAscii = true;
            else if (c != ' ' && (c < '\t' || c > '\r'))
                return true;
        }
        // Only blanks so far, or characters beyond ASCII that may be Unicode spaces.
        return nonAscii && !jsonutil::ToQ(s).trimmed().isEmpty();
    }
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
    case json::kind::bool_:
        return true;
    default:
        return false;
    }
}

// A width or height read as an integer is at least 1. A missing member reads 0;
// a value that cannot be read as an integer counts as missing.
bool DimensionPresent(const json::value* dimension)
{
    // Strings are accepted because ValueAsInt may read them; a width of 0 or -5, or a value it
    // cannot read, gives the missing-dimension warning.
    if (!dimension || !(dimension->is_number() || dimension->is_string()))
        return false;
    try {
        return jsonutil::ValueAsInt(*dimension) >= 1;
    } catch (const std::exception&) {
        return false;
    }
}

void CheckCanvases(const json::array& canvases, TMessages& out)
{
    // Each canvas gets at least three messages (label, width, height); long labels and leniencies
    // may add more.
    out.ReserveMore(3 * canvases.size());
    for (size_t i = 0; i < canvases.size(); ++i) {
        // A canvas that is not an object makes every member lookup null, so it gets all three
        // missing warnings and no leniency warnings.
        const json::object* canvas = canvases[i].if_object();
        const auto member = [canvas](std::string_view key) {
            return canvas ? jsonutil::Find(*canvas, key) : nullptr;
        };
        const json::value* label = member("label");
        if (LabelPresent(label))
            out.Canvas(msgInfo, 4, kLabelPresent, i);
        else
            out.Canvas(msgWarning, 1, kLabelMissing, i);
        // Checked on any label, even one that LabelPresent rejected, such as a language-tagged
        // object.
        if (label && HasLongText(*label))
            AddLongCanvasLabel(out.List(), i);
        if (DimensionPresent(member("width")))
            out.Canvas(msgInfo, 6, kWidthPresent, i);
        else
            out.Canvas(msgWarning, 2, kWidthMissing, i);
        if (DimensionPresent(member("height")))
            out.Canvas(msgInfo, 6, kHeightPresent, i);
        else
            out.Canvas(msgWarning, 2, kHeightMissing, i);
        // What the reader reads more leniently than Presentation 2 asks, as real documents need.
        const unsigned lenient = canvas ? CanvasLeniencies(*canvas) : 0;
        // Each leniency bit set on the canvas gives its own warning with code 22.
        for (const TCanvasLeniency one : {LenientServiceList, LenientMotivation, LenientThumbnail})
            if (lenient & one)
                out.Canvas(msgWarning, 22, CanvasLeniencyText(one), i);
    }
}

// Problems with @context or @type only clear valid, so the later checks still report. Problems
// with the sequences or canvases return false at once and skip the per-canvas checks.
bool Validate(const json::object& manifest, TMessages& out)
{
    bool valid = true;

    const json::value* context = jsonutil::Find(manifest, "@context");
    if (context && context->is_string()) {
        const json::string& text = context->get_string();
        if (std::string_view(text.data(), text.size()).find(kPresentation2Context) != std::string_view::npos) {
            out.Add(msgInfo, 1, QStringLiteral("Manifest declared as IIIF Presentation API version 2.x."));
        } else {
            out.Add(msgFatalError, 1, QStringLiteral(" Unsupported IIIF Presentation API version."));
            valid = false;
        }
    } else {
        out.Missing("@context");
        valid = false;
    }

    const json::value* type = jsonutil::Find(manifest, "@type");
    if (type && type->is_string()) {
        const json::string& text = type->get_string();
        if (text == "sc:Manifest") {
            out.Add(msgInfo, 2, QStringLiteral("Manifest is declared."));
        } else {
            out.Add(msgFatalError, 2, QStringLiteral("Missing manifest declaration."));
            if (text == "sc:Collection")
                out.Add(msgWarning, 4, QStringLiteral("Collections are not currently supported."));
            valid = false;
        }
    } else {
        out.Missing("@type");
        valid = false;
    }

    // Long-text warnings are added whatever the outcome of the checks above and below.
    CheckLongTexts(manifest, {"label", "description", "attribution"}, out.List());

    const json::value* sequences = jsonutil::Find(manifest, "sequences");
    if (!sequences || !sequences->is_array()) {
        out.Missing("sequences");
        return false;
    }
    if (sequences->get_array().empty()) {
        out.Add(msgFatalError, 3, QStringLiteral("Cannot read manifest: property sequences is missing."));
        return false;
    }
    out.Add(msgInfo, 3, QStringLiteral("Sequences found."));

    // Only the first sequence is examined; a non-object there raises instead of adding a message.
    const json::object* sequence = sequences->get_array().front().if_object();
    if (!sequence)
        throw EFolianneError(QStringLiteral("The first sequence of the manifest is not a JSON object."));

    const json::value* canvases = jsonutil::Find(*sequence, "canvases");
    if (!canvases || !canvases->is_array()) {
        out.Missing("canvases");
        return false;
    }
    if (canvases->get_array().empty()) {
        out.Add(msgFatalError, 4, QStringLiteral("Cannot read manifest: property canvas is missing."));
        return false;
    }
    // Too many canvases is fatal before any per-canvas message is added.
    if (canvases->get_array().size() > documentlimits::MaxCanvases) {
        out.Add(msgFatalError, 5, documentlimits::TooManyCanvasesText());
        return false;
    }
    out.Add(msgInfo, 4, QStringLiteral("Canvas found."));
    CheckCanvases(canvases->get_array(), out);
    // Can be false even after the canvases were checked, when @context or @type failed.
    return valid;
}

// The number of canvases of the first sequence; 0 when there is none.
int FirstSequenceCanvasCount(const json::object& manifest)
{
    // Repeats Validate's lookups without messages, so it gives a count even for manifests that
    // fail validation, including those over the canvas limit.
    const json::value* sequences = jsonutil::Find(manifest, "sequences");
    if (!sequences || !sequences->is_array() || sequences->get_array().empty())
        return 0;
    const json::object* first = sequences->get_array().front().if_object();
    const json::value* canvases = first ? jsonutil::Find(*first, "canvases") : nullptr;
    return canvases && canvases->is_array() ? int(canvases->get_array().size()) : 0;
}

} // namespace

bool ValidateManifest(std::string_view bytes, TValidatorMessages& messages, int* canvasCount,
                      std::optional<json::value>* parsedOut)
{
    // The outputs are reset first, so a parse failure leaves no messages from before, a count of 0
    // and no parsed value.
    messages.clear();
    if (canvasCount)
        *canvasCount = 0;
    if (parsedOut)
        parsedOut->reset();
    TMessages out(messages);
    // The monotonic resource frees the parsed tree's memory all at once when the value goes;
    // moving the value into parsedOut carries that resource along.
    std::optional<json::value> parsed = jsonutil::TryParse(bytes, json::make_shared_resource<json::monotonic_resource>());
    if (!parsed || !parsed->is_object()) {
        out.Add(msgError, 5, QStringLiteral("Invalid JSON!"));
        return false;
    }
    // Set before Validate, so the count is already filled when Validate raises for a non-object
    // first sequence.
    if (canvasCount)
        *canvasCount = FirstSequenceCanvasCount(parsed->get_object());
    const bool valid = Validate(parsed->get_object(), out);
    // The parsed value is handed over for invalid manifests too, but not after a raise or a JSON
    // parse failure.
    if (parsedOut)
        *parsedOut = std::move(parsed);
    return valid;
}

bool ValidateManifest(const QByteArray& bytes, TValidatorMessages& messages, int* canvasCount)
{
    return ValidateManifest(std::string_view(bytes.constData(), size_t(bytes.size())), messages, canvasCount);
}

bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount,
                      std::optional<json::value>* parsedOut)
{
    TValidatorMessages compact;
    // The messages gathered before a raise are handed over too.
    struct THandOver {
        TValidatorMessages& from;
        QList<TValidatorErrorMsg>& to;
        ~THandOver() { to = from.ToList(); }
    } handOver{compact, messages};
    return ValidateManifest(bytes, compact, canvasCount, parsedOut);
}

bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount)
{
    return ValidateManifest(bytes, messages, canvasCount, nullptr);
}

bool ValidateManifest(std::string_view bytes, QList<TValidatorErrorMsg>& messages)
{
    return ValidateManifest(bytes, messages, nullptr);
}
bool ValidateManifest(const QByteArray& bytes, QList<TValidatorErrorMsg>& messages, int* canvasCount)
{
    return ValidateManifest(std::string_view(bytes.constData(), size_t(bytes.size())), messages, canvasCount);
}

bool ValidateManifest(const QByteArray& bytes, QList<TValidatorErrorMsg>& messages)
{
    return ValidateManifest(bytes, messages, nullptr);
}

bool ValidateManifest(const char* bytes, QList<TValidatorErrorMsg>& messages)
{
    // A null pointer reads as empty text, which fails parsing and gives "Invalid JSON!".
    return ValidateManifest(std::string_view(bytes ? bytes : ""), messages);
}

bool ValidateManifest(const QString& text, QList<TValidatorErrorMsg>& messages)
{
    // The UTF-8 copy lives in bytes for the whole call, which the view needs.
    const QByteArray bytes = text.toUtf8();
    return ValidateManifest(std::string_view(bytes.constData(), size_t(bytes.size())), messages);
}

void CheckLongTexts(const json::object& manifest, std::initializer_list<std::string_view> members,
                    TValidatorMessages& messages)
{
    // Shared by the manifest members and the metadata entries, so every long-text warning ends the
    // same way.
    const QString tail = QStringLiteral(" is longer than 65,536 characters; it is cut.");
    for (const std::string_view member : members)
        if (const json::value* value = jsonutil::Find(manifest, member); value && HasLongText(*value))
            messages.Add(msgWarning, 20,
                         QStringLiteral("The ") + QLatin1String(member.data(), qsizetype(member.size()))
                             + QStringLiteral(" of the manifest") + tail);
    const json::value* metadata = jsonutil::Find(manifest, "metadata");
    const json::array* entries = metadata ? metadata->if_array() : nullptr;
    if (!entries)
        return;
    // Entries that are not objects are skipped but still count in the numbering, since i is the
    // entry's position in the metadata array.
    for (size_t i = 0; i < entries->size(); ++i) {
        const json::object* entry = (*entries)[i].if_object();
        if (!entry)
            continue;
        if (const json::value* label = jsonutil::Find(*entry, "label"); label && HasLongText(*label))
            messages.AddNumbered(msgWarning, 20, u"The label of metadata entry ", quint32(i), tail);
        if (const json::value* value = jsonutil::Find(*entry, "value"); value && HasLongText(*value))
            messages.AddNumbered(msgWarning, 20, u"The value of metadata entry ", quint32(i), tail);
    }
}

TValidatorErrorMsg MissingPictureWarning(int canvas, const QString& reason)
{
    // Reasons that are sentences of their own end with their period already.
    QString why = reason.trimmed();
    // Drops one trailing period so the sentence does not end with two: "Host not found." gives
    // "...picture: Host not found. Canvas number:  3".
    if (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    return {msgWarning, 23, QStringLiteral("The page is shown without its picture: %1. Canvas number:  %2").arg(why).arg(canvas)};
}

void AddLongCanvasLabel(TValidatorMessages& messages, size_t canvas)
{
    messages.AddNumbered(msgWarning, 21, u"The label of canvas ", quint32(canvas),
                         u" is longer than 65,536 characters; it is cut.");
}
