#pragma once
// The picture table as the gallery grid's data source (TLayoutGridDataSource,
// which the grid in viewer/ knows without knowing the document).
#include "viewer/LayoutGrid.h"

#include <functional>

class TPictures;

// Record r is row r, with the fields ID, Location, pLabel, ResId, DumbImg,
// IsThumb and ThumbUrl (names compared without regard to case). The table
// must outlive the source.
class TPicturesDataSource final : public TLayoutGridDataSource {
public:
    explicit TPicturesDataSource(const TPictures& table) : FTable(table) {}
    // count: the number of records, when the table is still filling (rows not
    // yet written are records without fields).
    TPicturesDataSource(const TPictures& table, std::function<int()> count) : FTable(table), FCount(std::move(count)) {}
    int RecordCount() const override;
    QVariant FieldValue(int recNo, const QString& fieldName) const override;

private:
    const TPictures& FTable;
    std::function<int()> FCount;
};
