#include "app/CollectionList.h"

#include <QApplication>
#include <QListWidgetItem>
#include <QPainter>

namespace {

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

QString TCollectionItem::Value(const QListWidgetItem* item, TRole role)
{
    return item ? item->data(role).toString() : QString();
}

TListTextObject TCollectionItem::LabelText(const QFont& listFont)
{
    QFont font = listFont;
    font.setBold(true);
    return {font, kTextFlags};
}

TListTextObject TCollectionItem::DescriptionText(const QFont& listFont) { return {listFont, kTextFlags}; }

void TCollectionItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const int width = option.rect.width() - TCollectionItem::ItemSpaceLeft - TCollectionItem::ItemSpaceRight;
    const int left = option.rect.left() + TCollectionItem::ItemSpaceLeft;
    const int top = option.rect.top();
    const int labelHeight = index.data(TCollectionItem::LabelHeight).toInt();
    const TListTextObject label = TCollectionItem::LabelText(option.font);
    const TListTextObject description = TCollectionItem::DescriptionText(option.font);

    painter->save();
    painter->setClipRect(option.rect);
    painter->setPen(opt.palette.color(QPalette::Normal, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                               : QPalette::Text));
    painter->setFont(label.Font);
    painter->drawText(QRect(left, top + TCollectionItem::LabelTop, width, labelHeight), label.Flags,
                      index.data(TCollectionItem::Label).toString());
    painter->setFont(description.Font);
    painter->drawText(QRect(left, top + index.data(TCollectionItem::DescriptionTop).toInt(), width,
                            index.data(TCollectionItem::DescriptionHeight).toInt()),
                      description.Flags, index.data(TCollectionItem::Description).toString());
    painter->restore();
}
