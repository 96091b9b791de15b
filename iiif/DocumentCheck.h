#pragma once
// What a downloaded IIIF document is, and the validator's findings for it.
//
// A document is read as one of three kinds: a Presentation 3 manifest (its
// "@context" names version 3), a collection (version 2 "sc:Collection" or
// version 3 "Collection": a list of manifests and further collections), or
// else a Presentation 2 manifest. Each kind has its own checks; the findings
// come as validator messages in one form (iiif/Validator.h), so the validator
// pane and folianne-validate show them alike.
#include "iiif/Collection.h"
#include "iiif/Validator.h"

#include <QList>
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>

enum class TDocumentKind { Manifest2, Manifest3, Collection };

struct TDocumentCheck {
    TDocumentKind kind = TDocumentKind::Manifest2;
    bool valid = false;
    int canvasCount = 0; // canvases of a manifest; 0 for a collection
    TValidatorMessages messages;
    TCollectionListing collection; // the entries of a collection
    std::optional<boost::json::value> parsed; // the parsed document when it is a JSON object
};

// Checks the document's bytes. A collection is valid when it lists at least
// one entry; its one message tells how many manifests and collections it
// lists. Raises as ValidateManifest does for a version 2 manifest (the
// messages gathered until then are in `check`).
void CheckDocument(std::string_view bytes, TDocumentCheck& check);

// The kind of a parsed document.
TDocumentKind DocumentKind(const boost::json::object& root);

// The manifest's "viewingDirection" ("left-to-right", "right-to-left",
// "top-to-bottom", "bottom-to-top"), in version 2 also that of its first
// sequence; empty when none is given or it is not text.
QString ViewingDirection(const boost::json::object& root);

// "N manifests" / "N manifests, M collections" as the summary of a listing.
QString CollectionSummary(const TCollectionListing& listing);
