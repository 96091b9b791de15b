#pragma once
// Items of the news list: the texts of a post, the geometry its layout
// computes, the height marker beside it, and the delegate that paints them
// as plain text.
#include "app/ListSupport.h"

#include <QPixmap>
#include <QStyledItemDelegate>

class QListWidgetItem;
class QPainter;

struct TNewsItem {
    enum TRole {
        Date = Qt::UserRole + 1,
        Title,
        Summary, // without markup
        Url,     // not shown
        Marker,  // the height marker (QPixmap), shared by the items of one height
        TitleHeight,
        SummaryTop,
        SummaryHeight,
        ItemHeight,
    };
    static constexpr int ItemSpaceLeft = 10;
    static constexpr int ItemSpaceRight = 10;
    static constexpr int ItemSpaceBottom = 5; // left free under every item
    static constexpr int MarkerWidth = 24;    // the height marker's strip
    static constexpr int TitleTop = 10;       // "Title" and "Date" below the item's top
    static constexpr int SummaryRaise = 15;   // "Summary" starts at TitleTop + title height - SummaryRaise

    static QString Value(const QListWidgetItem* item, TRole role);
    static TListTextObject TitleText(const QFont& listFont);
    static TListTextObject SummaryText(const QFont& listFont);
    static TListTextObject DateText(const QFont& listFont);
};

// Lines from Points[0] to each of the three following points, in order.
void DrawArrowLines(QPainter& canvas, const QPointF (&Points)[4]);

// A marker of height H (truncated to Key rows) in a strip W wide, like a
// dimension line of a drawing: two arrows from the middle to the edges and
// Key in decimal digits, turned by a quarter, in the middle.
QPixmap DrawHeightMarker(int Key, double H, double W);

class TNewsItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
