/*
 * Builds the news tab: a toolbar of browse and refresh buttons above a single-selection list of
 * posts. RequestNews asks the client for blog posts, and OnContentGet turns a JSON array reply
 * into list items holding date, title, summary without markup, and URL. LayoutNewsItems then
 * measures each item at the viewport's width and stores its heights, offsets and a cached height
 * marker for TNewsItemDelegate to paint. A double click opens the selected post's URL.
 */
#include "app/NewsPage.h"

#include "app/Icons.h"
#include "app/ListSupport.h"
#include "app/NewsList.h"
#include "app/OpenViewUrl.h"
#include "app/UiHelpers.h"
#include "iiif/DocumentInfo.h"
#include "iiif/Errors.h"
#include "iiif/JsonUtils.h"
#include "iiif/Prompt.h"
#include "service/DlbRestClient.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

TNewsPage::TNewsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("NewsPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("ToolBarNews"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 2);
    row->setSpacing(2);
    SpeedButton7 = MakeToolButton(toolbar, "SpeedButton7", icons::Previous(), QStringLiteral("Browse up"));
    SpeedButton1 = MakeToolButton(toolbar, "SpeedButton1", icons::Next(), QStringLiteral("Browse down"));
    SpeedButton6 = MakeToolButton(toolbar, "SpeedButton6", icons::Play(), QStringLiteral("Refresh"));
    SpeedButton6->hide();
    row->addWidget(SpeedButton7);
    row->addWidget(SpeedButton1);
    row->addWidget(SpeedButton6);
    row->addStretch(1);
    column->addWidget(toolbar);

    ListViewNews = new QListWidget(this);
    ListViewNews->setObjectName(QStringLiteral("ListViewNews"));
    SetEmptyListHint(ListViewNews, QStringLiteral("No news from the Dalibra service yet."));
    ListViewNews->setItemDelegate(new TNewsItemDelegate(ListViewNews));
    ListViewNews->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewNews->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListViewNews->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(ListViewNews);
    // Focus given to the page goes to the list.
    setFocusProxy(ListViewNews);

    connect(SpeedButton7, &QToolButton::clicked, this, &TNewsPage::SpeedButton7Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TNewsPage::SpeedButton1Click);
    // Unlike the other handlers, this one turns an exception into a message box; the button itself
    // starts hidden.
    connect(SpeedButton6, &QToolButton::clicked, this, [this] {
        try {
            SpeedButton6Click();
        } catch (const std::exception& e) {
            Prompt().ShowMessage(ExceptionMessage(e));
        }
    });
    connect(ListViewNews, &QListWidget::itemDoubleClicked, this, &TNewsPage::ListViewNewsDblClick);
    // A new viewport width changes where text wraps, so every item is measured again; returning
    // false lets the viewport still handle the resize.
    new TEventHook(ListViewNews->viewport(), [this](QEvent* event) {
        if (event->type() == QEvent::Resize)
            LayoutNewsItems();
        return false;
    });
}

void TNewsPage::RequestNews()
{
    // Nothing is asked without a client; the reply is read by OnContentGet.
    if (FClient)
        FClient->contentGet(QStringLiteral("blog_post"), newsItemLimit, QStringLiteral("en"), [this] { OnContentGet(); });
}

void TNewsPage::SpeedButton6Click() { RequestNews(); }

void TNewsPage::OnContentGet()
{
    // Anything but an array leaves the list as it was, silently.
    const std::optional<json::value> reply = jsonutil::TryParse(FClient->ResponseString());
    if (!reply || !reply->is_array())
        return;
    // The old items go only once the reply is a parsed array.
    ListViewNews->clear();
    bool complete = true;
    try {
        for (const json::value& element : reply->get_array()) {
            // The item is added before the check, so a non-object element leaves an empty item,
            // ends the loop and withholds newsArrived.
            auto* item = new QListWidgetItem(ListViewNews);
            if (!element.is_object()) {
                complete = false; // the empty item stays
                break;
            }
            const json::object& post = element.get_object();
            item->setData(TNewsItem::Date, jsonutil::ReadText(post, "date"));
            item->setData(TNewsItem::Title, jsonutil::ReadText(post, "title"));
            item->setData(TNewsItem::Summary, StripTags(jsonutil::ReadText(post, "summary")));
            item->setData(TNewsItem::Url, jsonutil::ReadText(post, "url"));
        }
    } catch (const std::exception&) {
        // A throw while reading a post likewise keeps the items made so far; they are still laid
        // out below.
        complete = false;
    }
    LayoutNewsItems();
    if (complete)
        emit newsArrived();
}

void TNewsPage::ListViewNewsUpdateObjects(QListWidgetItem* item)
{
    const double width = ListViewNews->viewport()->width() - TNewsItem::ItemSpaceLeft - TNewsItem::ItemSpaceRight
        - TNewsItem::MarkerWidth;
    const QFont font = ListViewNews->font();
    // Heights come from GetTextHeight with the fonts and flags the delegate paints with, at the
    // width left after both margins and the marker strip.
    const int summaryHeight = GetTextHeight(TNewsItem::SummaryText(font), width, TNewsItem::Value(item, TNewsItem::Summary));
    const int titleHeight = GetTextHeight(TNewsItem::TitleText(font), width, TNewsItem::Value(item, TNewsItem::Title));
    // For a title 20 high and a summary 40 high: item height 65, SummaryTop 10+20-15=15, and a
    // size hint 70 high with ItemSpaceBottom.
    const int itemHeight = RoundHalfEven(summaryHeight + 5 + titleHeight);
    item->setData(TNewsItem::TitleHeight, titleHeight);
    item->setData(TNewsItem::SummaryHeight, summaryHeight);
    item->setData(TNewsItem::SummaryTop, TNewsItem::TitleTop + titleHeight - TNewsItem::SummaryRaise);
    item->setData(TNewsItem::ItemHeight, itemHeight);
    // Items of the same height share one cached marker pixmap.
    item->setData(TNewsItem::Marker, HeightMarkerBitmap(itemHeight, TNewsItem::MarkerWidth));
    item->setSizeHint(QSize(ListViewNews->viewport()->width(), itemHeight + TNewsItem::ItemSpaceBottom));
}

void TNewsPage::LayoutNewsItems()
{
    for (int i = 0; i < ListViewNews->count(); ++i)
        ListViewNewsUpdateObjects(ListViewNews->item(i));
}

QPixmap TNewsPage::HeightMarkerBitmap(double H, double W)
{
    // Keyed by the truncated height only, so the first width drawn for a height is reused for it.
    const int key = int(H);
    const auto found = FBitmaps.constFind(key);
    if (found != FBitmaps.constEnd())
        return found.value();
    // insert returns an iterator to the new entry.
    return FBitmaps.insert(key, DrawHeightMarker(key, H, W)).value();
}

void TNewsPage::ListViewNewsDblClick()
{
    QListWidgetItem* item = SelectedItem(ListViewNews);
    if (!item)
        return;
    QString refusal;
    // A failure is reported only when OpenInBrowser gave a reason.
    if (!OpenInBrowser(TNewsItem::Value(item, TNewsItem::Url), &refusal) && !refusal.isEmpty())
        emit statusMessage(refusal);
    ListViewNews->setCurrentItem(item);
}

void TNewsPage::SpeedButton1Click() { BrowseListDown(ListViewNews); }

void TNewsPage::SpeedButton7Click() { BrowseListUp(ListViewNews); }
