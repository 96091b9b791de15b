#include "iiif/Collection.h"

#include "iiif/JsonUtils.h"
#include "iiif/LanguageValue.h"
#include "iiif/Presentation3.h"

#include <QSet>

namespace {

bool MemberIs(const json::object& o, std::string_view key, std::string_view text)
{
    const json::value* v = jsonutil::Find(o, key);
    return v && v->is_string() && std::string_view(v->get_string().data(), v->get_string().size()) == text;
}

bool IsVersion2Collection(const json::object& root) { return MemberIs(root, "@type", "sc:Collection"); }
bool IsVersion3Collection(const json::object& root) { return MemberIs(root, "type", "Collection"); }

// The address of a resource: the version's own key first, then the other one.
QString ResourceId(const json::object& o, bool version3)
{
    const std::string_view keys[2] = {version3 ? "id" : "@id", version3 ? "@id" : "id"};
    for (std::string_view key : keys) {
        const json::value* v = jsonutil::Find(o, key);
        if (v && v->is_string())
            return jsonutil::ToQ(v->get_string()).trimmed();
    }
    return {};
}

QString ThumbnailId(const json::value& value, bool version3)
{
    if (value.is_string())
        return jsonutil::ToQ(value.get_string()).trimmed();
    if (const json::object* o = value.if_object())
        return ResourceId(*o, version3);
    if (const json::array* a = value.if_array()) {
        for (const json::value& element : *a) {
            if (element.is_array())
                continue;
            QString id = ThumbnailId(element, version3);
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

QString LabelText(const json::object& o, bool version3, const QStringList& wanted)
{
    const json::value* label = jsonutil::Find(o, "label");
    if (!label)
        return {};
    return version3 ? LanguageMapText(*label, wanted) : ChooseLanguageText(*label, wanted);
}

class TReader {
public:
    TReader(TCollectionListing& listing, bool version3, const QStringList& wanted)
        : FListing(listing), FVersion3(version3), FWanted(wanted)
    {
    }

    // Adds the entries of a list; an entry's type is read from typeKey, with
    // fallback for entries that declare none (empty: such entries are left out).
    void AddList(const json::object& root, std::string_view key, std::string_view typeKey, const QString& fallback)
    {
        const json::value* list = jsonutil::Find(root, key);
        const json::array* entries = list ? list->if_array() : nullptr;
        if (!entries)
            return;
        for (const json::value& element : *entries) {
            const json::object* entry = element.if_object();
            if (!entry)
                continue;
            const QString type = EntryType(*entry, typeKey, fallback);
            if (type.isEmpty())
                continue;
            TCollectionEntry read;
            read.id = ResourceId(*entry, FVersion3);
            if (read.id.isEmpty() || FSeen.contains(read.id))
                continue;
            FSeen.insert(read.id);
            read.type = type;
            read.label = LabelText(*entry, FVersion3, FWanted);
            if (const json::value* thumbnail = jsonutil::Find(*entry, "thumbnail"))
                read.thumbnail = ThumbnailId(*thumbnail, FVersion3);
            FListing.entries.append(std::move(read));
        }
    }

private:
    static QString EntryType(const json::object& entry, std::string_view typeKey, const QString& fallback)
    {
        const json::value* type = jsonutil::Find(entry, typeKey);
        if (!type || !type->is_string())
            return fallback;
        const std::string_view text(type->get_string().data(), type->get_string().size());
        if (text == "sc:Manifest" || text == "Manifest")
            return QStringLiteral("Manifest");
        if (text == "sc:Collection" || text == "Collection")
            return QStringLiteral("Collection");
        return {};
    }

    TCollectionListing& FListing;
    bool FVersion3;
    const QStringList& FWanted;
    QSet<QString> FSeen;
};

} // namespace

bool IsCollection(const json::object& root) { return IsVersion2Collection(root) || IsVersion3Collection(root); }

bool ReadCollection(const json::object& root, TCollectionListing& listing, const QStringList& wanted)
{
    listing = TCollectionListing();
    const bool version3 = IsVersion3Collection(root);
    if (!version3 && !IsVersion2Collection(root))
        return false;
    listing.id = ResourceId(root, version3);
    listing.label = LabelText(root, version3, wanted);
    TReader reader(listing, version3, wanted);
    if (version3) {
        reader.AddList(root, "items", "type", QString());
    } else {
        reader.AddList(root, "manifests", "@type", QStringLiteral("Manifest"));
        reader.AddList(root, "collections", "@type", QStringLiteral("Collection"));
        reader.AddList(root, "members", "@type", QString());
    }
    return true;
}
