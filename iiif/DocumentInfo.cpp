#include "iiif/DocumentInfo.h"

#include "iiif/JsonUtils.h"

namespace {

// A member that is a string whose trimmed text is not empty; null otherwise.
const json::string* NonBlankString(const json::object& o, std::string_view key)
{
    const json::value* v = jsonutil::Find(o, key);
    if (!v || !v->is_string())
        return nullptr;
    const json::string& s = v->get_string();
    return jsonutil::ToQ(s).trimmed().isEmpty() ? nullptr : &s;
}

bool IsContainer(const json::value& v) { return v.is_object() || v.is_array(); }

json::string ToJson(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return json::string(json::string_view(bytes.constData(), size_t(bytes.size())));
}

// The "description" member as a list of texts: one for a string, one per
// element for an array. An element that cannot be read as text ends the
// reading and leaves it and the following entries empty.
QStringList DescriptionProperty(const json::object& manifest)
{
    const json::value* description = jsonutil::Find(manifest, "description");
    if (!description)
        return {};
    if (description->is_string())
        return {jsonutil::ToQ(description->get_string())};
    QStringList texts;
    if (const json::array* elements = description->if_array()) {
        texts.resize(qsizetype(elements->size()));
        for (size_t i = 0; i < elements->size(); ++i) {
            if (IsContainer((*elements)[i]))
                break;
            texts[qsizetype(i)] = jsonutil::ValueAsText((*elements)[i]);
        }
    }
    return texts;
}

// Values of the "metadata" entries labelled exactly "description", in array
// order. Reading stops at the first entry that is not an object or whose label
// cannot be read as text; a value that cannot be read as text gives an empty
// entry and stops it too.
QStringList MetadataDescriptions(const json::array& entries)
{
    QStringList values;
    for (const json::value& element : entries) {
        const json::object* entry = element.if_object();
        if (!entry)
            break;
        const json::value* label = jsonutil::Find(*entry, "label");
        if (label && IsContainer(*label))
            break;
        if (!label || !label->is_string() || label->get_string() != "description")
            continue;
        const json::value* value = jsonutil::Find(*entry, "value");
        if (value && IsContainer(*value)) {
            values.append(QString());
            break;
        }
        values.append(value ? jsonutil::ValueAsText(*value) : QString());
    }
    return values;
}

[[noreturn]] void RaiseDescriptionError()
{
    throw EFolianneError(
        QStringLiteral("An Error occured: unable to read mandatory IIIF manifest property (description field)"));
}

void AppendDescriptionLines(const json::object& manifest, QStringList& lines)
{
    const json::value* description = jsonutil::Find(manifest, "description");
    if (!description)
        return;
    if (description->is_string()) {
        lines.append(QStringLiteral("Description: ") + jsonutil::ToQ(description->get_string()));
        return;
    }
    const json::array* elements = description->if_array();
    if (!elements)
        return;
    for (const json::value& element : *elements) {
        const json::object* tagged = element.if_object();
        if (!tagged)
            RaiseDescriptionError();
        for (const json::key_value_pair& member : *tagged) {
            if (IsContainer(member.value()))
                RaiseDescriptionError();
            lines.append(jsonutil::ToQ(member.key()) + QStringLiteral(" = ") + jsonutil::ValueAsText(member.value()));
        }
    }
}

void AppendMetadataLines(const json::object& manifest, QStringList& lines)
{
    for (const json::value& element : jsonutil::ReadArray(manifest, "metadata")) {
        const json::object* entry = element.if_object();
        if (!entry)
            throw EFolianneError(QStringLiteral("A metadata entry of the manifest is not an object."));
        for (const json::key_value_pair& member : *entry) {
            const json::value& value = member.value();
            if (const json::array* texts = value.if_array()) {
                for (const json::value& text : *texts)
                    if (text.is_string())
                        lines.append(jsonutil::ToQ(text.get_string()));
            } else if (value.is_string()) {
                const QLatin1String separator(member.key() == "label" ? ": " : " ");
                lines.append(jsonutil::ToQ(value.get_string()) + separator);
            }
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

CurrentDocumentInfo DocumentInfoFromManifest(const QString& manifestJson)
{
    return DocumentInfoFromManifest(jsonutil::ParseObject(manifestJson));
}

CurrentDocumentInfo DocumentInfoFromManifest(const json::object& manifest)
{
    CurrentDocumentInfo info;
    info._id = jsonutil::ReadText(manifest, "@id");
    info._label = jsonutil::ReadText(manifest, "label");
    info._licence = jsonutil::ReadText(manifest, "license");
    info._description = DescriptionProperty(manifest);

    const json::value* metadata = jsonutil::Find(manifest, "metadata");
    if (metadata && !metadata->is_null()) {
        // One entry per metadata description, plus one: the list is never empty
        // here, and without metadata descriptions its only entry is the first
        // text of the description member.
        const json::array* entries = metadata->if_array();
        const QStringList values = entries ? MetadataDescriptions(*entries) : QStringList();
        info._description.resize(values.size() + 1);
        for (qsizetype i = 0; i < values.size(); ++i)
            info._description[i] = values[i];
    }
    return info;
}

void FillBasicInfoLines(const QString& manifestJson, QStringList* lines)
{
    if (!lines || manifestJson.trimmed().isEmpty())
        return;
    FillBasicInfoLines(jsonutil::ParseObject(manifestJson), lines);
}

void FillBasicInfoLines(const json::object& manifest, QStringList* lines)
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
        if (const json::string* value = NonBlankString(manifest, field.key)) {
            lines->append(QLatin1String(field.caption));
            lines->append(jsonutil::ToQ(*value));
        }
    }
}

void FillMetadataLines(const QString& manifestJson, QStringList* lines)
{
    if (!lines || manifestJson.trimmed().isEmpty())
        return;
    FillMetadataLines(jsonutil::ParseObject(manifestJson), manifestJson.contains(QLatin1String("\"description\"")),
                      manifestJson.contains(QLatin1String("\"metadata\"")), lines);
}

void FillMetadataLines(const json::object& manifest, QByteArrayView manifestText, QStringList* lines)
{
    FillMetadataLines(manifest, manifestText.contains(QByteArrayView("\"description\"")),
                      manifestText.contains(QByteArrayView("\"metadata\"")), lines);
}

void FillMetadataLines(const json::object& manifest, bool namesDescription, bool namesMetadata, QStringList* lines)
{
    if (!lines)
        return;
    lines->clear();
    if (const json::string* id = NonBlankString(manifest, "@id")) {
        lines->append(QStringLiteral("URL: "));
        lines->append(jsonutil::ToQ(*id));
    }
    if (const json::string* attribution = NonBlankString(manifest, "attribution"))
        lines->append(QStringLiteral("Attribution: ") + jsonutil::ToQ(*attribution));
    // The member sections are shown only when the text names them as keys.
    if (namesDescription)
        AppendDescriptionLines(manifest, *lines);
    if (namesMetadata)
        AppendMetadataLines(manifest, *lines);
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
