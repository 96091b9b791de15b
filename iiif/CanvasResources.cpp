#include "iiif/CanvasResources.h"

#include "iiif/Errors.h"

void GetImageResourceIds(const json::object& canvas, QStringList& ids)
{
    for (const json::value& entry : jsonutil::ReadArray(canvas, "images")) {
        if (!entry.is_object())
            throw EFolianneError(QStringLiteral("An image entry is not a JSON object"));
        const json::object& resource = jsonutil::ReadObject(entry.get_object(), "resource");
        // A missing or null "@id" reads as empty, as missing text does elsewhere; any other type ends the fill.
        const json::value* id = jsonutil::Find(resource, "@id");
        if (!id || id->is_null()) {
            ids.append(QString());
            continue;
        }
        if (!id->is_string())
            throw EFolianneError(QStringLiteral("An image resource has no \"@id\" text"));
        ids.append(jsonutil::ToQ(id->get_string()));
    }
}
