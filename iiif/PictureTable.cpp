/*
 * Changes to the TPictures rows, each followed by OnChanged, and the gallery's starting grid.
 */
#include "iiif/PictureTable.h"

void TPictures::EmptyTable()
{
    FRows.clear();
    if (OnChanged)
        OnChanged();
}

void TPictures::Append(TPictureRow row)
{
    FRows.push_back(std::move(row));
    if (OnChanged)
        OnChanged();
}

TGalleryGeometry FirstGalleryGeometry(int recordCount)
{
    constexpr int DefaultRows = 3;
    constexpr int DefaultColumns = 3;
    if (recordCount == 1)
        return {1, 1, false};
    if (recordCount == 2)
        return {2, 1, false};
    // Any other count, zero included, gets the 3×3 default with the cached layout cleared.
    return {DefaultRows, DefaultColumns, true};
}
