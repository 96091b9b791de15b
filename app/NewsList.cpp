/*
 * Paints news list items from the data roles stored on each item and draws their height markers.
 * The delegate lets the style paint only the item's background and selection, cut to the stored
 * item height, then draws title, summary and date as text at the stored offsets and puts the
 * cached marker pixmap in the strip at the right. Unset roles read as zero or empty, so the page
 * must store the geometry before painting.
 */
#include "app/NewsList.h"

#include <QApplication>
#include <QListWidgetItem>
#include <QPainter>
#include <QTransform>

namespace {

const QColor kMarkerGrey(0xA9, 0xA9, 0xA9, 0xFF);

} // namespace

// A null item or an unset role gives an empty string.
QString TNewsItem::Value(const QListWidgetItem* item, TRole role) { return item ? item->data(role).toString() : QString(); }

TListTextObject TNewsItem::TitleText(const QFont& listFont)
{
    QFont font = listFont;
    font.setBold(true);
    return {font, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap};
}

TListTextObject TNewsItem::SummaryText(const QFont& listFont)
{
    return {listFont, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap};
}

// No wrap and right alignment let the date share the title's first row from the right edge.
TListTextObject TNewsItem::DateText(const QFont& listFont) { return {listFont, Qt::AlignRight | Qt::AlignTop}; }

void DrawArrowLines(QPainter& canvas, const QPointF (&Points)[4])
{
    canvas.setOpacity(1.0);
    for (int i = 1; i < 4; ++i)
        canvas.drawLine(Points[0], Points[i]);
}

QPixmap DrawHeightMarker(int Key, double H, double W)
{
    const int width = int(W);
    QPixmap marker(width, Key);
    if (width <= 0 || Key <= 0)
        return marker;
    marker.fill(Qt::transparent);
    QPainter canvas(&marker);
    canvas.setPen(QPen(kMarkerGrey));
    // For H=60, W=24: x=12, the upper arrow runs from its tip at y=0 down to y=18 and the lower
    // from y=60 up to y=42, leaving the 24-pixel gap at y=18..42 for the number; the wings sit 5
    // pixels in from each end.
    const double x = W / 2;
    DrawArrowLines(canvas, {QPointF(x, 0), QPointF(x, H / 2 - W / 2), QPointF(x - 2, 5), QPointF(x + 2, 5)});
    DrawArrowLines(canvas, {QPointF(x, H), QPointF(x, H / 2 + W / 2), QPointF(x - 2, H - 5), QPointF(x + 2, H - 5)});

    // The number is drawn in a W-wide square and then rotated; a square keeps its size when
    // turned, so centring it on the marker puts it in that gap.
    QPixmap square(width, width);
    square.fill(Qt::transparent);
    {
        QPainter text(&square);
        text.setPen(kMarkerGrey);
        text.drawText(square.rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::number(Key));
    }
    const QPixmap turned = square.transformed(QTransform().rotate(90));
    QRect target = turned.rect();
    target.moveCenter(marker.rect().center());
    canvas.setOpacity(1.0);
    canvas.drawPixmap(target, turned);
    return marker;
}

void TNewsItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int itemHeight = index.data(TNewsItem::ItemHeight).toInt();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // With text and icon cleared, the style draws only the background, selection and focus frame.
    opt.text.clear();
    opt.icon = QIcon();
    opt.rect.setHeight(itemHeight); // the space under the item stays empty
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    // This is the same width the page measured the texts with, so the wrapped lines match the
    // stored heights.
    const int width = option.rect.width() - TNewsItem::ItemSpaceLeft - TNewsItem::ItemSpaceRight - TNewsItem::MarkerWidth;
    const int left = option.rect.left() + TNewsItem::ItemSpaceLeft;
    const int top = option.rect.top();
    const int titleHeight = index.data(TNewsItem::TitleHeight).toInt();
    const TListTextObject title = TNewsItem::TitleText(option.font);
    const TListTextObject summary = TNewsItem::SummaryText(option.font);
    const TListTextObject date = TNewsItem::DateText(option.font);
    const bool selected = option.state & QStyle::State_Selected;

    painter->save();
    painter->setClipRect(opt.rect);
    const QColor text = opt.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text);
    painter->setPen(text);
    painter->setFont(title.Font);
    painter->drawText(QRect(left, top + TNewsItem::TitleTop, width, titleHeight), title.Flags,
                      index.data(TNewsItem::Title).toString());
    painter->setFont(summary.Font);
    painter->drawText(QRect(left, top + index.data(TNewsItem::SummaryTop).toInt(), width,
                            index.data(TNewsItem::SummaryHeight).toInt()),
                      summary.Flags, index.data(TNewsItem::Summary).toString());
    painter->setFont(date.Font);
    painter->setPen(selected ? text : opt.palette.color(QPalette::Disabled, QPalette::Text));
    // The date reuses the title's rectangle, right aligned, and is grey unless the item is
    // selected.
    painter->drawText(QRect(left, top + TNewsItem::TitleTop, width, titleHeight), date.Flags,
                      index.data(TNewsItem::Date).toString());
    const QPixmap marker = index.data(TNewsItem::Marker).value<QPixmap>();
    if (!marker.isNull())
        painter->drawPixmap(left + width, top, marker);
    painter->restore();
}
