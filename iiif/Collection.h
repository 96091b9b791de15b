#pragma once
// Collections: documents that list manifests and further collections instead
// of showing pictures of their own, in Presentation API 2 form ("@type"
// "sc:Collection" with "manifests", "collections" and "members") or version 3
// form ("type" "Collection" with "items").
#include "iiif/LanguageValue.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <boost/json/object.hpp>
#include <memory>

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
    // A paged collection: the address of the page to read next ("first" of
    // the collection, then "next" of each page read); empty when every entry
    // is listed.
    QString next;
    // The addresses of the pages read so far: a page that names one of them
    // as its next ends the paging.
    QStringList pages;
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
// A paged collection names its first page in "first" (an address, or an object
// with an "id" or "@id"); it is kept in `next` for ReadCollectionPage, and an
// embedded first page's entries are read as well.
// An entry's thumbnail is its "thumbnail": a string, an object with an "id" or
// "@id", or an array of those (the first address). Entries without an id, and
// entries whose id was listed before, are left out. Labels are read for the
// wanted languages. Never raises.
bool ReadCollection(const boost::json::object& root, TCollectionListing& listing,
                    const QStringList& wanted = PreferredLanguages());

// Adds the entries of one page of a paged collection to the listing (its
// "items", or "manifests", "collections" and "members", read as the
// collection's own), leaving out entries listed before, and takes its "next"
// as the page to read after it. pageUrl is the address the page was read
// from; it joins `pages`, and a next page that was read before ends the
// paging. Returns the number of entries added. Never raises.
int ReadCollectionPage(const boost::json::object& page, const QString& pageUrl, TCollectionListing& listing,
                       const QStringList& wanted = PreferredLanguages());

// Reads the next page of a paged collection without blocking its thread: the
// page is downloaded through StartGet (iiif/Http.h) within the bounds of a
// manifest's transfer, and parsed on a worker thread. Lives on a thread with
// an event loop (the window's).
class TCollectionPager : public QObject {
    Q_OBJECT
public:
    explicit TCollectionPager(QObject* parent = nullptr);
    ~TCollectionPager() override;

    // Starts reading listing.next; false when there is none or a page is
    // being read. pageRead or failed follows, unless Cancel() comes first.
    bool ReadNext(const TCollectionListing& listing, const QStringList& wanted = PreferredLanguages());
    // Ends the page under way; neither signal comes for it.
    void Cancel();
    bool Busy() const;

signals:
    // The listing given to ReadNext with the page's entries added and its next page.
    void pageRead(const TCollectionListing& listing, int added);
    // The page could not be read; the listing is unchanged.
    void failed(const QString& reason);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
