/*
 * Classifies a parsed IIIF document and runs the checks that fit its kind. CheckDocument first
 * runs the version 2 validator on the raw bytes, which also yields the parsed value. If that
 * validator throws, the bytes are parsed again, and the error is rethrown unless the document is a
 * collection or a version 3 manifest. Any document that is not version 2 then goes to CheckOther,
 * which throws away the version 2 findings and runs the collection or Presentation 3 checks
 * instead.
 */
#include "iiif/DocumentCheck.h"

#include "iiif/JsonUtils.h"
#include "iiif/Presentation3.h"

namespace json = boost::json;

TDocumentKind DocumentKind(const json::object& root)
{
    // The collection test comes first, so a document that passes both tests counts as a
    // Collection.
    if (IsCollection(root))
        return TDocumentKind::Collection;
    if (IsPresentation3(root))
        return TDocumentKind::Manifest3;
    return TDocumentKind::Manifest2;
}

QString ViewingDirection(const json::object& root)
{
    const auto read = [](const json::object& holder) -> QString {
        const json::value* direction = jsonutil::Find(holder, "viewingDirection");
        return direction && direction->is_string() ? jsonutil::ToQ(direction->get_string()).trimmed() : QString();
    };
    QString direction = read(root);
    // The first sequence is consulted only when the root gives no direction or a blank one.
    if (direction.isEmpty()) {
        const json::value* sequences = jsonutil::Find(root, "sequences");
        if (sequences && sequences->is_array() && !sequences->get_array().empty())
            if (const json::object* first = sequences->get_array().front().if_object())
                direction = read(*first);
    }
    return direction;
}

QString CollectionSummary(const TCollectionListing& listing)
{
    int manifests = 0;
    int collections = 0;
    for (const TCollectionEntry& entry : listing.entries)
        (entry.type == QLatin1String("Collection") ? collections : manifests)++;
    QString text = QStringLiteral("%1 manifest%2").arg(manifests).arg(manifests == 1 ? "" : "s");
    if (collections > 0)
        text += QStringLiteral(", %1 collection%2").arg(collections).arg(collections == 1 ? "" : "s");
    return text;
}

namespace {

void CheckOther(const json::object& root, TDocumentCheck& check)
{
    // The version 2 validator's messages and canvas count do not apply to this kind, so they are
    // reset.
    check.messages.clear();
    check.canvasCount = 0;
    check.kind = DocumentKind(root);
    if (check.kind == TDocumentKind::Collection) {
        ReadCollection(root, check.collection);
        // A paged collection may list nothing itself: its pages do.
        const bool paged = !check.collection.next.isEmpty();
        // An empty collection that has a next page is still valid.
        check.valid = !check.collection.entries.isEmpty() || paged;
        check.messages.Add(check.valid ? msgInfo : msgFatalError, 900,
                           check.valid ? QStringLiteral("The document is a collection of ")
                                             + CollectionSummary(check.collection) + u'.'
                                       : QStringLiteral("The collection lists no manifest and no collection."));
        if (paged)
            check.messages.Add(msgInfo, 901, QStringLiteral("The collection lists its entries page by page, from ")
                                                 + check.collection.next + u'.');
    } else {
        check.valid = ValidatePresentation3(root, check.messages, &check.canvasCount);
    }
}

} // namespace

void CheckDocument(std::string_view bytes, TDocumentCheck& check)
{
    // Resets every field so that no result from an earlier check remains.
    check = TDocumentCheck();
    // The version 2 validator reads the bytes first: most documents are such
    // manifests, and they are parsed once.
    try {
        check.valid = ValidateManifest(bytes, check.messages, &check.canvasCount, &check.parsed);
    } catch (...) {
        // Its error stands only when the document is a version 2 manifest.
        auto parsed = jsonutil::TryParse(bytes);
        // Rethrows when the bytes do not parse to an object, or when they do parse and the
        // document really is version 2.
        if (!parsed || !parsed->is_object() || DocumentKind(parsed->get_object()) == TDocumentKind::Manifest2)
            throw;
        check.parsed = std::move(parsed);
    }
    // A version 2 manifest keeps the validator's findings unchanged.
    if (check.parsed && check.parsed->is_object() && DocumentKind(check.parsed->get_object()) != TDocumentKind::Manifest2)
        CheckOther(check.parsed->get_object(), check);
}
