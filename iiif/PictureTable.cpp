#include "iiif/PictureTable.h"

TDirtyDataList* DirtyDataList = nullptr;

void TPictures::EmptyTable()
{
    FRows.clear();
    if (OnChanged)
        OnChanged();
}

void TPictures::Append(TPictureRow row)
{
    if (row.pLabel.size() > LabelLength)
        row.pLabel.truncate(LabelLength);
    FRows.push_back(std::move(row));
    if (OnChanged)
        OnChanged();
}

bool AppendDirtyData(const TPictures& table, TDirtyDataList& list)
{
    bool lastIsThumb = false;
    for (const TPictureRow& row : table.Rows()) {
        auto record = std::make_unique<TDirtyData>();
        record->ID = row.ID;
        record->iLabel = row.pLabel;
        record->DumbImg = row.DumbImg;
        record->resId = row.ResId;
        if (row.IsThumb) {
            record->thumbUrl = row.ThumbUrl;
            record->thumb = true;
        } else {
            record->iURL = row.Location;
        }
        record->Dirty = true;
        list.Add(std::move(record));
        lastIsThumb = row.IsThumb;
    }
    return lastIsThumb;
}

void ClearDirtyData(TDirtyDataList& list)
{
    while (!list.IsEmpty())
        list.Delete(list.Count() - 1);
}

TGalleryGeometry FirstGalleryGeometry(int recordCount)
{
    constexpr int DefaultRows = 3;
    constexpr int DefaultColumns = 3;
    if (recordCount == 1)
        return {1, 1, false};
    if (recordCount == 2)
        return {2, 1, false};
    return {DefaultRows, DefaultColumns, true};
}
