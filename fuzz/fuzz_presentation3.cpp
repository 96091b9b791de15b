// The Presentation API 3 readers and the collection reader on any bytes.
//
// Beyond not crashing or raising: the validator's result agrees with its
// messages and is the same on a second run; a canvas the validator reports as
// showing an image is exactly a canvas that gets a picture row; rows are
// numbered in order and point to a full image of the version they name, with
// the gallery source made as for version 2 rows; the pane lines come in the
// documented shapes; the languages list no "none" and no tag twice; a
// collection listing holds only entries with an id, listed once, of the two
// entry types.
#include "fuzz/FuzzSupport.h"
#include "iiif/Collection.h"
#include "iiif/ImageUrl.h"
#include "iiif/JsonUtils.h"
#include "iiif/Presentation3.h"

#include <QSet>

namespace {

// The messages are compared one at a time: a line is made only when it is read.
bool SameMessages(const TValidatorMessages& a, const TValidatorMessages& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.Type(i) != b.Type(i) || a.Code(i) != b.Code(i) || a.Text(i) != b.Text(i))
            return false;
    return true;
}

void CheckValidator(const json::object& root)
{
    TValidatorMessages messages;
    int canvasCount = -1;
    const bool valid = ValidatePresentation3(root, messages, &canvasCount);
    FUZZ_CHECK(canvasCount >= 0);
    FUZZ_CHECK(!messages.isEmpty());
    bool errorReported = false;
    int imageCanvases = 0;
    bool canvasesChecked = false;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const TValidatorErrorMsg message = messages.Message(i);
        errorReported = errorReported || message.msgType == msgError || message.msgType == msgFatalError;
        FUZZ_CHECK(MessageLine(message).endsWith(message.msgText));
        FUZZ_CHECK(messages.Line(i) == MessageLine(message));
        if (message.msgType == msgInfo && message.msgCode == 14)
            ++imageCanvases;
        if (message.msgType == msgInfo && message.msgCode == 4)
            canvasesChecked = true;
    }
    FUZZ_CHECK(valid == !errorReported);
    if (valid) {
        FUZZ_CHECK(canvasCount > 0);
        FUZZ_CHECK(IsPresentation3(root));
    }
    FUZZ_CHECK(messages.Type(0) == (IsPresentation3(root) ? msgInfo : msgFatalError));

    TValidatorMessages again;
    again.Add(msgFatalError, 0, QStringLiteral("stale"));
    int countAgain = -1;
    FUZZ_CHECK(ValidatePresentation3(root, again, &countAgain) == valid);
    FUZZ_CHECK(countAgain == canvasCount);
    FUZZ_CHECK(SameMessages(messages, again));

    const std::vector<TPictureRow> rows = Presentation3Pictures(root);
    const json::value* items = jsonutil::Find(root, "items");
    const size_t itemCount = items && items->is_array() ? items->get_array().size() : 0;
    FUZZ_CHECK(rows.size() <= itemCount);
    // Every canvas is a row; those that show an image have an address.
    if (canvasesChecked)
        FUZZ_CHECK(rows.size() == itemCount);
    int shown = 0;
    for (const TPictureRow& row : rows)
        shown += row.Missing.isEmpty() ? 1 : 0;
    if (canvasesChecked)
        FUZZ_CHECK(shown == imageCanvases);
    for (size_t i = 0; i < rows.size(); ++i) {
        const TPictureRow& row = rows[i];
        FUZZ_CHECK(row.ID == qint32(i));
        FUZZ_CHECK(row.ResId.isEmpty() == !row.Missing.isEmpty());
        if (!row.Missing.isEmpty()) {
            FUZZ_CHECK(row.Location.isEmpty() && !row.IsThumb && row.DumbImg);
            continue;
        }
        FUZZ_CHECK(row.ImageApiVersion >= 0 && row.ImageApiVersion <= 3);
        FUZZ_CHECK(row.DumbImg == (row.ImageApiVersion == 0));
        if (row.ImageApiVersion == 2)
            FUZZ_CHECK(row.ResId.endsWith(QLatin1String("/full/0/default.jpg")));
        if (row.ImageApiVersion == 3)
            FUZZ_CHECK(row.ResId.endsWith(QLatin1String("/max/0/default.jpg")));
        if (row.ImageApiVersion == 1)
            FUZZ_CHECK(row.ResId.endsWith(QLatin1String("/full/0/native.jpg")));
        FUZZ_CHECK(row.IsThumb == !row.ThumbUrl.isEmpty());
        // The gallery source of a service row is the full image's address
        // rewritten to the small size, as for version 2 rows (an address the
        // rewrite cannot split, without "://" say, comes back unchanged).
        if (row.IsThumb || row.DumbImg)
            FUZZ_CHECK(row.Location == row.ResId);
        else
            FUZZ_CHECK(row.Location
                       == RewriteImageUrl(row.ResId, QString(), QStringLiteral(",130"), QString(), QString(), QString()));
    }
}

void CheckTexts(const json::object& root)
{
    const CurrentDocumentInfo info = Presentation3Info(root);
    FUZZ_CHECK(info._description.size() <= 1);

    QStringList basic;
    Presentation3BasicInfoLines(root, &basic);
    FUZZ_CHECK(basic.size() % 2 == 0);
    for (qsizetype i = 0; i < basic.size(); i += 2) {
        FUZZ_CHECK(basic[i].endsWith(QLatin1String(": ")));
        FUZZ_CHECK(!basic[i + 1].trimmed().isEmpty());
    }
    QStringList metadata;
    Presentation3MetadataLines(root, &metadata);
    for (const QString& line : metadata)
        FUZZ_CHECK(!line.trimmed().isEmpty());

    const QStringList languages = Presentation3Languages(root);
    QSet<QString> seen;
    for (const QString& language : languages) {
        FUZZ_CHECK(language != QLatin1String("none") && language != QLatin1String("@none"));
        FUZZ_CHECK(!seen.contains(language.toLower()));
        seen.insert(language.toLower());
    }
    // Without wanted languages the map's own order decides; never a raise.
    if (const json::value* label = jsonutil::Find(root, "label"))
        LanguageMapText(*label, {});
}

void CheckCollection(const json::object& root)
{
    TCollectionListing listing;
    const bool read = ReadCollection(root, listing);
    FUZZ_CHECK(read == IsCollection(root));
    if (!read) {
        FUZZ_CHECK(listing.entries.isEmpty() && listing.id.isEmpty() && listing.label.isEmpty());
        return;
    }
    QSet<QString> ids;
    for (const TCollectionEntry& entry : listing.entries) {
        FUZZ_CHECK(!entry.id.isEmpty());
        FUZZ_CHECK(!ids.contains(entry.id));
        ids.insert(entry.id);
        FUZZ_CHECK(entry.type == QLatin1String("Manifest") || entry.type == QLatin1String("Collection"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    const std::optional<json::value> parsed = jsonutil::TryParse(fuzz::Bytes(data, size));
    if (!parsed || !parsed->is_object())
        return 0;
    const json::object& root = parsed->get_object();
    CheckValidator(root);
    CheckTexts(root);
    CheckCollection(root);
    return 0;
}
