#pragma once
// The open document's pictures: the in-memory table `Pictures`, one row per
// canvas in canvas order, with the gallery thumbnail each row has loaded.
//
// A picture is identified by its number: the 0-based canvas index, which is
// the row's ID and the gallery's record number.
#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct TPictureRow {
    qint32 ID = 0;
    QString Location; // the gallery thumbnail source
    QString pLabel;   // the canvas label, whole
    QString ResId;    // the full image URL
    bool DumbImg = false;
    bool IsThumb = false;
    // The Image API version of the picture's image service: 1, 2 or 3; 0 for
    // a plain image without one. Every request made of the service is
    // written in that version's syntax (ImageRequest.h).
    int ImageApiVersion = 0;
    QString ThumbUrl;
    // The gallery thumbnail: still to be loaded while Dirty.
    bool Dirty = true;
    QImage Bitmap;
    // Why the last download of the thumbnail failed; empty when none did.
    QString ThumbError;
    // The canvas the picture is painted on (its id in the manifest).
    QString CanvasId;
    // Why the canvas has no picture the reader can show (it cannot be read,
    // or its image service failed); empty when it has one. Such a row keeps
    // the reason as its ThumbError too, and nothing is ever fetched for it.
    QString Missing;

    // The reader shows a picture for the row: it has an address and neither
    // a missing mark nor a failed thumbnail.
    bool Shown() const { return Missing.isEmpty() && ThumbError.isEmpty() && !ResId.isEmpty(); }
    // Why not, in the words the user is shown; empty when it is shown.
    QString NotShownReason() const
    {
        if (!Missing.isEmpty())
            return Missing;
        if (!ThumbError.isEmpty())
            return ThumbError;
        return ResId.isEmpty() ? QStringLiteral("No picture on this page") : QString();
    }
};

// The in-memory table. Labels and URLs are kept whole.
class TPictures {
public:
    static constexpr int LabelLength = 50;
    // A label in the gallery cell's short form, at most LabelLength
    // characters: the cell's layout is made for it. Everywhere else the whole
    // label is shown (shortened in the middle where space is short).
    static QString CutLabel(QString label)
    {
        if (label.size() > LabelLength)
            label.truncate(LabelLength);
        return label;
    }

    void Open() { FActive = true; }
    bool Active() const { return FActive; }
    // Removes every row.
    void EmptyTable();
    // Appends a row.
    void Append(TPictureRow row);
    int RecordCount() const { return int(FRows.size()); }
    const TPictureRow& Row(int recNo) const { return FRows.at(size_t(recNo)); }
    TPictureRow& Row(int recNo) { return FRows.at(size_t(recNo)); }
    const std::vector<TPictureRow>& Rows() const { return FRows; }

    // Called after the table is emptied or a row is appended (grid binding).
    std::function<void()> OnChanged;

private:
    bool FActive = false;
    std::vector<TPictureRow> FRows;
};

// The gallery's first geometry for a record count.
struct TGalleryGeometry {
    int rows;
    int columns;
    bool clearLayout; // the grid's cached layout is cleared first
};
TGalleryGeometry FirstGalleryGeometry(int recordCount);
