/*
 * Serves the picture table's rows to the gallery grid by record number and case-insensitive field
 * name.
 */
#include "app/PicturesDataSource.h"

#include "iiif/PictureTable.h"

int TPicturesDataSource::RecordCount() const
{
    // The count callback, when set, may exceed the rows written so far; FieldValue gives an empty
    // value for those records.
    return FCount ? FCount() : FTable.RecordCount();
}

QVariant TPicturesDataSource::FieldValue(int recNo, const QString& fieldName) const
{
    if (recNo < 0 || recNo >= FTable.RecordCount())
        return {};
    const TPictureRow& row = FTable.Row(recNo);
    const auto is = [&fieldName](const char* name) {
        return fieldName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("ID"))
        return row.ID;
    if (is("Location"))
        return row.Location;
    if (is("pLabel"))
        return row.pLabel;
    if (is("ResId"))
        return row.ResId;
    if (is("DumbImg"))
        return row.DumbImg;
    if (is("IsThumb"))
        return row.IsThumb;
    if (is("ThumbUrl"))
        return row.ThumbUrl;
    // An unknown field name also gives an empty value.
    return {};
}
