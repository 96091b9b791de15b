#pragma once
// Items of the personal collection list: the four named values each item
// carries, the geometry its layout computes, and the delegate that paints
// "Label" (bold) over "Description" as plain text.
#include "app/ListSupport.h"

#include <QStyledItemDelegate>

class QListWidgetItem;

struct TCollectionItem {
    enum TRole {
        Id = Qt::UserRole + 1, // the manifest's URL (not shown)
        Label,
        Description,
        Licence, // not shown
        LabelHeight,
        DescriptionTop,
        DescriptionHeight,
        Unreadable, // true: an entry the reader cannot read (shown, removable, never opened)
    };
    // Space kept at the list's left and right edges.
    static constexpr int ItemSpaceLeft = 15;
    static constexpr int ItemSpaceRight = 15;
    // Top of "Label" below the item's top; "Description" starts at the label's
    // height less DescriptionRaise.
    static constexpr int LabelTop = 5;
    static constexpr int DescriptionRaise = 9;

    static QString Value(const QListWidgetItem* item, TRole role);
    static TListTextObject LabelText(const QFont& listFont);
    static TListTextObject DescriptionText(const QFont& listFont);
};

class TCollectionItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
