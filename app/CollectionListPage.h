#pragma once
// The contents page of an open collection: the collection's label, its
// manifests and nested collections as a list (label, thumbnail, type), and a
// way back to the collection it was opened from.
//
// The page only shows and tells: choosing an entry (a double click, Enter or
// the Open button) asks for that address to be opened, and Back asks for the
// collection before. Thumbnails are loaded for the entries that have one, off
// the window's thread, and the list is usable while they come.
//
// A paged collection lists its entries page by page: the next page is read
// (off the window's thread, TCollectionPager) when the list is scrolled near
// its end or does not fill its view, while "Cancel" beside the list ends the
// reading; after a cancel or a failure "Read more" goes on.
#include "iiif/Collection.h"

#include <QWidget>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class TCollectionPager;
class TThumbnailLoader;

class TCollectionListPage : public QWidget {
    Q_OBJECT
public:
    explicit TCollectionListPage(QWidget* parent = nullptr);
    ~TCollectionListPage() override;

    // Shows a collection; canGoBack: there is a collection it was opened from.
    void ShowListing(const TCollectionListing& listing, bool canGoBack);
    void Clear();
    const TCollectionListing& Listing() const { return FListing; }

    QLabel* LabelCollection = nullptr;
    QListWidget* ListCollectionEntries = nullptr;
    QPushButton* ButtonCollectionOpen = nullptr;
    QPushButton* ButtonCollectionBack = nullptr;
    QLabel* LabelCollectionPaging = nullptr;
    QPushButton* ButtonCollectionPaging = nullptr; // "Cancel" while a page is read, else "Read more"

signals:
    // The entry at this address is to be opened (a manifest, or a collection).
    void entryChosen(const QString& id, const QString& type);
    void backRequested();
    // A page of a paged collection was read: the listing now holds its entries.
    void listingGrown(const TCollectionListing& listing);

private:
    void ChooseCurrent();
    void AddItems(int from);
    void ShowTitle();
    // Reads the next page when one is left and the list's end is in view.
    void ReadMoreWhenNeeded();
    void ShowPaging(const QString& text, const QString& button);

    TCollectionListing FListing;
    std::unique_ptr<TThumbnailLoader> FThumbnails;
    TCollectionPager* FPager = nullptr;
    bool FPagingStopped = false; // cancelled or failed: only "Read more" goes on
};
