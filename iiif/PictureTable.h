#pragma once
// The open document's pictures: the in-memory table `Pictures` (one row per
// canvas, in canvas order) and the per-picture cache `DirtyDataList` that the
// gallery, the thumbnail loader and the full view share.
//
// A picture is identified by its number: the 0-based canvas index, which is
// the row's ID, the gallery's record number and the index into DirtyDataList.
#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct TPictureRow {
    qint32 ID = 0;
    QString Location; // the gallery thumbnail source
    QString pLabel;   // the canvas label, at most LabelLength characters
    QString ResId;    // the full image URL
    bool DumbImg = false;
    bool IsThumb = false;
    QString ThumbUrl;
};

// The in-memory table. Labels are cut to 50 characters when written; URLs are
// never cut (a cut URL is a wrong URL).
class TPictures {
public:
    static constexpr int LabelLength = 50;

    void Open() { FActive = true; }
    bool Active() const { return FActive; }
    // Removes every row.
    void EmptyTable();
    // Appends a row, cutting the label to its field length.
    void Append(TPictureRow row);
    int RecordCount() const { return int(FRows.size()); }
    const TPictureRow& Row(int recNo) const { return FRows.at(size_t(recNo)); }
    const std::vector<TPictureRow>& Rows() const { return FRows; }

    // Called after the table is emptied or a row is appended (grid binding).
    std::function<void()> OnChanged;

private:
    bool FActive = false;
    std::vector<TPictureRow> FRows;
};

// The cache record of one picture.
struct TDirtyData {
    qint32 ID = 0;
    // Gallery thumbnail still to be loaded. Loader threads read it while the
    // user-interface thread stores thumbnails, hence atomic.
    std::atomic<bool> Dirty{true};
    std::unique_ptr<QImage> Bitmap;  // the decoded gallery thumbnail, none until loaded
    QString iLabel;
    QString iURL;                    // Location when the canvas has no thumbnail of its own
    QString resId;                   // the full image URL
    quint16 height = 0;
    quint16 width = 0;
    bool DumbImg = false;
    bool thumb = false;              // the canvas declares its own thumbnail
    QString thumbUrl;
};

// The owning list of cache records: removing a record, emptying the list or
// destroying it destroys the records and their bitmaps.
class TDirtyDataList {
public:
    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    TDirtyData* operator[](int index) const { return FItems.at(size_t(index)).get(); }
    TDirtyData* Items(int index) const { return (*this)[index]; }
    void Add(std::unique_ptr<TDirtyData> record) { FItems.push_back(std::move(record)); }
    void Delete(int index) { FItems.erase(FItems.begin() + index); }
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TDirtyData>> FItems;
};

// The program's one cache list; created at program start, before the main window.
extern TDirtyDataList* DirtyDataList;

// Appends one record per table row to the list (which the caller has emptied).
// Returns whether the last row read declares its own thumbnail.
bool AppendDirtyData(const TPictures& table, TDirtyDataList& list);

// Empties the list from its last record on.
void ClearDirtyData(TDirtyDataList& list);

// The gallery's first geometry for a record count.
struct TGalleryGeometry {
    int rows;
    int columns;
    bool clearLayout; // the grid's cached layout is cleared first
};
TGalleryGeometry FirstGalleryGeometry(int recordCount);
