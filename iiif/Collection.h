#pragma once
// Collections: documents that list manifests and further collections instead
// of showing pictures of their own, in Presentation API 2 form ("@type"
// "sc:Collection" with "manifests", "collections" and "members") or version 3
// form ("type" "Collection" with "items").
#include "iiif/LanguageValue.h"

#include <QString>
#include <QVector>
#include <boost/json/object.hpp>

struct TCollectionEntry {
    QString id;
    QString label;
    QString thumbnail; // the address of the entry's thumbnail; empty when none
    QString type;      // "Manifest" or "Collection"
};

struct TCollectionListing {
    QString id;
    QString label;
    QVector<TCollectionEntry> entries;
};

// True when the root is a version 2 or version 3 collection.
bool IsCollection(const boost::json::object& root);

// Replaces the listing with the collection's id, label and entries, and
// returns true; returns false (the listing emptied) when the root is not a
// collection.
//
// Version 2: the entries of "manifests", then of "collections", then of
// "members" in document order; an entry's type comes from its "@type"
// ("sc:Manifest", "sc:Collection"), entries of "manifests" and "collections"
// without one taking the type of their list; members of another type are left
// out. Labels are version 2 language values.
// Version 3: the entries of "items" of type "Manifest" or "Collection";
// labels are language maps.
// An entry's thumbnail is its "thumbnail": a string, an object with an "id" or
// "@id", or an array of those (the first address). Entries without an id, and
// entries whose id was listed before, are left out. Labels are read for the
// wanted languages. Never raises.
bool ReadCollection(const boost::json::object& root, TCollectionListing& listing,
                    const QStringList& wanted = PreferredLanguages());
