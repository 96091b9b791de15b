#include "iiif/DocumentInfo.h"

#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

// A member that is a string whose trimmed text is not empty; null otherwise.
const json::string* NonBlankString(const json::object& o, std::string_view key)
{
    const json::value* v = jsonutil::Find(o, key);
    if (!v || !v->is_string())
        return nullptr;
    const json::string& s = v->get_string();
    return DisplayText(s).trimmed().isEmpty() ? nullptr : &s;
}

bool IsContainer(const json::value& v) { return v.is_object() || v.is_array(); }

// A member that may be given in several languages: the chosen text when it is
// not blank; nullopt when it is blank, missing or not text (a number, say).
std::optional<QString> NonBlankText(const json::object& o, std::string_view key, const QStringList& wanted)
{
    const json::value* v = jsonutil::Find(o, key);
    if (!v || !(v->is_string() || IsContainer(*v)))
        return std::nullopt;
    QString text = ChooseLanguageText(*v, wanted);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

// True when a metadata label names the descriptions: one of its entries, in
// any language, is exactly "description".
bool IsDescriptionLabel(const json::value& label)
{
    for (const TLanguageText& entry : ReadLanguageValue(label))
        if (entry.text == QLatin1String("description"))
            return true;
    return false;
}

json::string ToJson(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return json::string(json::string_view(bytes.constData(), size_t(bytes.size())));
}

// The "description" member as a list of texts: the entries chosen for the
// wanted languages, one per entry (a plain string, or each string of a
// plain array). Entries that cannot be read are left out; a member that is
// neither a string, an object nor an array gives none.
QStringList DescriptionProperty(const json::object& manifest, const QStringList& wanted)
{
    const json::value* description = jsonutil::Find(manifest, "description");
    if (!description || !(description->is_string() || IsContainer(*description)))
        return {};
    return ChooseLanguageTexts(*description, wanted);
}

// Values of the "metadata" entries labelled "description", in array order,
// each as the text chosen for the wanted languages. Reading stops at the
// first entry that is not an object or whose label cannot be read; a value
// that cannot be fully read gives what could be read and stops it too.
QStringList MetadataDescriptions(const json::array& entries, const QStringList& wanted)
{
    QStringList values;
    for (const json::value& element : entries) {
        const json::object* entry = element.if_object();
        if (!entry)
            break;
        const json::value* label = jsonutil::Find(*entry, "label");
        bool readable = true;
        if (label && IsContainer(*label))
            ReadLanguageValue(*label, &readable);
        if (!readable)
            break;
        if (!label || !IsDescriptionLabel(*label))
            continue;
        const json::value* value = jsonutil::Find(*entry, "value");
        if (value && IsContainer(*value)) {
            const QList<TLanguageText> texts = ReadLanguageValue(*value, &readable);
            values.append(ChooseLanguageTexts(texts, wanted).join(QLatin1String("; ")));
            if (!readable)
                break;
            continue;
        }
        values.append(value ? DisplayValueText(*value) : QString());
    }
    return values;
}

// The "label" member as text: a number or boolean in its decimal or word
// form, a value in several languages as the chosen text. Raises
// EFolianneError when an object or array cannot be read as such a value.
QString LabelText(const json::object& manifest, const QStringList& wanted)
{
    const json::value* label = jsonutil::Find(manifest, "label");
    if (!label)
        return {};
    if (!IsContainer(*label))
        return DisplayValueText(*label);
    bool readable = true;
    const QList<TLanguageText> entries = ReadLanguageValue(*label, &readable);
    if (!readable)
        throw EFolianneError(QStringLiteral("Value cannot be read as text"));
    return ChooseLanguageTexts(entries, wanted).join(QLatin1String("; "));
}

[[noreturn]] void RaiseDescriptionError()
{
    throw EFolianneError(
        QStringLiteral("An Error occured: unable to read mandatory IIIF manifest property (description field)"));
}

void AppendDescriptionLines(const json::object& manifest, const QStringList& wanted, QStringList& lines)
{
    const json::value* description = jsonutil::Find(manifest, "description");
    if (!description)
        return;
    if (description->is_string()) {
        lines.append(QStringLiteral("Description: ") + DisplayText(description->get_string()));
        return;
    }
    if (!IsContainer(*description))
        return;
    // An array must be read whole; an object that cannot be read is left out.
    bool readable = true;
    const QList<TLanguageText> entries = ReadLanguageValue(*description, &readable);
    if (!readable && description->is_array())
        RaiseDescriptionError();
    if (!readable || entries.isEmpty())
        return;
    lines.append(QStringLiteral("Description: ")
                 + ChooseLanguageTexts(entries, wanted).join(QLatin1String("; ")));
}

// The languages of a metadata value when every one of its entries is tagged;
// empty when it has no entry or an untagged one.
QStringList TaggedValueLanguages(const json::object& entry)
{
    const json::value* value = jsonutil::Find(entry, "value");
    if (!value)
        return {};
    QStringList languages;
    for (const TLanguageText& text : ReadLanguageValue(*value)) {
        if (text.language.isEmpty())
            return {};
        const QString part = LanguagePart(text.language);
        if (!languages.contains(part))
            languages.append(part);
    }
    return languages;
}

// Entries that say one thing in several languages, each entry one language
// under the same label: of such a group only the entries in the first wanted
// language that one of them is in are shown. A group with an untagged value,
// or with none in a wanted language, is shown whole. The result: per entry of
// the array, whether it is left out.
std::vector<bool> OtherLanguageEntries(const json::array& entries, const QStringList& wanted)
{
    std::vector<bool> skipped(entries.size(), false);
    struct TTagged {
        size_t index;
        QStringList languages;
    };
    QHash<QString, QList<TTagged>> groups;
    QSet<QString> untagged; // labels with an entry whose value is not all tagged
    for (size_t i = 0; i < entries.size(); ++i) {
        const json::object* entry = entries[i].if_object();
        const json::value* label = entry ? jsonutil::Find(*entry, "label") : nullptr;
        if (!label || !(label->is_string() || IsContainer(*label)))
            continue;
        const QString text = ChooseLanguageTexts(*label, wanted).join(QLatin1String("; "));
        const QStringList languages = TaggedValueLanguages(*entry);
        if (languages.isEmpty())
            untagged.insert(text);
        else
            groups[text].append({i, languages});
    }
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        if (group->size() < 2 || untagged.contains(group.key()))
            continue;
        for (const QString& language : wanted) {
            const QString part = LanguagePart(language);
            auto inPart = [&part](const TTagged& t) { return t.languages.contains(part); };
            if (std::none_of(group->cbegin(), group->cend(), inPart))
                continue;
            for (const TTagged& t : *group)
                skipped[t.index] = !inPart(t);
            break;
        }
    }
    return skipped;
}

void AppendMetadataLines(const json::object& manifest, const QStringList& wanted, QStringList& lines)
{
    const json::array& entries = jsonutil::ReadArray(manifest, "metadata");
    const std::vector<bool> skipped = OtherLanguageEntries(entries, wanted);
    for (size_t i = 0; i < entries.size(); ++i) {
        const json::object* entry = entries[i].if_object();
        if (!entry)
            throw EFolianneError(QStringLiteral("A metadata entry of the manifest is not an object."));
        if (skipped[i])
            continue;
        // A label is one line, its languages' texts joined; the texts of a
        // value array get a line each; numbers and unreadable parts are left out.
        for (const json::key_value_pair& member : *entry) {
            const json::value& value = member.value();
            if (!value.is_string() && !IsContainer(value))
                continue;
            const QStringList texts = ChooseLanguageTexts(value, wanted);
            if (texts.isEmpty())
                continue;
            if (member.key() == "label")
                lines.append(texts.join(QLatin1String("; ")) + QLatin1String(": "));
            else if (value.is_array())
                lines.append(texts);
            else
                lines.append(texts.front() + QLatin1Char(' '));
        }
    }
}

} // namespace

void DocumentInfoToJson(const CurrentDocumentInfo& info, boost::json::object& target)
{
    target.clear();
    target["@id"] = ToJson(info._id);
    target["label"] = ToJson(info._label);
    target["license"] = ToJson(info._licence);
    target["description"] = ToJson(info._description.isEmpty() ? QString() : info._description.first());
}

CurrentDocumentInfo DocumentInfoFromManifest(const QString& manifestJson, const QStringList& wanted)
{
    return DocumentInfoFromManifest(jsonutil::ParseObject(manifestJson), wanted);
}

CurrentDocumentInfo DocumentInfoFromManifest(const json::object& manifest, const QStringList& wanted)
{
    CurrentDocumentInfo info;
    info._id = jsonutil::ReadText(manifest, "@id");
    info._label = LabelText(manifest, wanted);
    info._licence = jsonutil::ReadText(manifest, "license");
    info._description = DescriptionProperty(manifest, wanted);

    const json::value* metadata = jsonutil::Find(manifest, "metadata");
    if (metadata && !metadata->is_null()) {
        // One entry per metadata description, plus one: the list is never empty
        // here, and without metadata descriptions its only entry is the first
        // text of the description member.
        // A blank metadata value leaves the description member's text in its
        // place; the member's first text, when a metadata description took its
        // place, moves to the last entry if that is blank.
        const json::array* entries = metadata->if_array();
        const QStringList values = entries ? MetadataDescriptions(*entries, wanted) : QStringList();
        const QString first = info._description.value(0);
        info._description.resize(values.size() + 1);
        for (qsizetype i = 0; i < values.size(); ++i)
            if (!values[i].trimmed().isEmpty())
                info._description[i] = values[i];
        QString& last = info._description.last();
        if (!values.isEmpty() && info._description.first() != first && !first.trimmed().isEmpty()
            && last.trimmed().isEmpty())
            last = first;
    }
    return info;
}

void FillBasicInfoLines(const QString& manifestJson, QStringList* lines, const QStringList& wanted)
{
    if (!lines || manifestJson.trimmed().isEmpty())
        return;
    FillBasicInfoLines(jsonutil::ParseObject(manifestJson), lines, wanted);
}

void FillBasicInfoLines(const json::object& manifest, QStringList* lines, const QStringList& wanted)
{
    if (!lines)
        return;
    lines->clear();
    static constexpr struct {
        std::string_view key;
        const char* caption;
    } kFields[] = {
        {"license", "License: "},
        {"label", "Label: "},
        {"description", "Description: "},
        {"attribution", "Attribution: "},
    };
    for (const auto& field : kFields) {
        // The licence is a plain address; the others may come in several languages.
        if (field.key == "license") {
            if (const json::string* value = NonBlankString(manifest, field.key)) {
                lines->append(QLatin1String(field.caption));
                lines->append(DisplayText(*value));
            }
        } else if (const std::optional<QString> text = NonBlankText(manifest, field.key, wanted)) {
            lines->append(QLatin1String(field.caption));
            lines->append(*text);
        }
    }
}

void FillMetadataLines(const QString& manifestJson, QStringList* lines, const QStringList& wanted)
{
    if (!lines || manifestJson.trimmed().isEmpty())
        return;
    FillMetadataLines(jsonutil::ParseObject(manifestJson), manifestJson.contains(QLatin1String("\"description\"")),
                      manifestJson.contains(QLatin1String("\"metadata\"")), lines, wanted);
}

void FillMetadataLines(const json::object& manifest, QByteArrayView manifestText, QStringList* lines,
                       const QStringList& wanted)
{
    FillMetadataLines(manifest, manifestText.contains(QByteArrayView("\"description\"")),
                      manifestText.contains(QByteArrayView("\"metadata\"")), lines, wanted);
}

void FillMetadataLines(const json::object& manifest, bool namesDescription, bool namesMetadata, QStringList* lines,
                       const QStringList& wanted)
{
    if (!lines)
        return;
    lines->clear();
    if (const json::string* id = NonBlankString(manifest, "@id")) {
        lines->append(QStringLiteral("URL: "));
        lines->append(jsonutil::ToQ(*id));
    }
    if (const std::optional<QString> attribution = NonBlankText(manifest, "attribution", wanted))
        lines->append(QStringLiteral("Attribution: ") + *attribution);
    // The member sections are shown only when the text names them as keys.
    if (namesDescription)
        AppendDescriptionLines(manifest, wanted, *lines);
    if (namesMetadata)
        AppendMetadataLines(manifest, wanted, *lines);
}

void AddValueLanguages(const json::value& value, QStringList& languages)
{
    for (const QString& language : ValueLanguages(value))
        if (!languages.contains(language, Qt::CaseInsensitive))
            languages.append(language);
}

QStringList ManifestLanguages(const json::object& manifest)
{
    QStringList languages;
    for (std::string_view key : {"label", "description", "attribution"})
        if (const json::value* value = jsonutil::Find(manifest, key))
            AddValueLanguages(*value, languages);
    const json::value* metadata = jsonutil::Find(manifest, "metadata");
    if (const json::array* entries = metadata ? metadata->if_array() : nullptr) {
        for (const json::value& element : *entries) {
            const json::object* entry = element.if_object();
            if (!entry)
                continue;
            for (std::string_view key : {"label", "value"})
                if (const json::value* value = jsonutil::Find(*entry, key))
                    AddValueLanguages(*value, languages);
        }
    }
    return languages;
}

QString StripTags(const QString& text)
{
    qsizetype open = text.indexOf(QLatin1Char('<'));
    if (open < 0)
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    while (open >= 0) {
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            break; // an unclosed "<": the rest stays as it is
        result.append(QStringView(text).mid(from, open - from));
        from = close + 1;
        open = text.indexOf(QLatin1Char('<'), from);
    }
    result.append(QStringView(text).mid(from));
    return result;
}
