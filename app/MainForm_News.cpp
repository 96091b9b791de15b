// The news feed: the service's recent posts on the news page, each with its
// date, title, summary (without markup) and a height marker; a double click
// opens the post in the system browser.
#include "app/Icons.h"
#include "app/ListSupport.h"
#include "app/MainForm.h"
#include "app/UiHelpers.h"
#include "app/NewsList.h"
#include "app/OpenViewUrl.h"
#include "iiif/DocumentInfo.h"
#include "service/DlbRestClient.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {


} // namespace

void TMainForm::BuildNewsUi()
{
    auto* toolbar = new QWidget(TabItemDLBnews);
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
    if (auto* column = qobject_cast<QVBoxLayout*>(TabItemDLBnews->layout()))
        column->insertWidget(0, toolbar);

    ListViewNews->setItemDelegate(new TNewsItemDelegate(ListViewNews));
    ListViewNews->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewNews->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListViewNews->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(SpeedButton7, &QToolButton::clicked, this, &TMainForm::SpeedButton7Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TMainForm::SpeedButton1Click);
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { RunUserAction([this] { SpeedButton6Click(); }); });
    connect(ListViewNews, &QListWidget::itemDoubleClicked, this, &TMainForm::ListViewNewsDblClick);
    new TEventHook(ListViewNews->viewport(), [this](QEvent* event) {
        if (event->type() == QEvent::Resize)
            LayoutNewsItems();
        return false;
    });
}

void TMainForm::RequestNews()
{
    if (DlbRestClient)
        DlbRestClient->contentGet(QStringLiteral("blog_post"), newsItemLimit, QStringLiteral("en"), [this] { OnContentGet(); });
}

void TMainForm::SpeedButton6Click() { RequestNews(); }

void TMainForm::OnContentGet()
{
    // Anything but an array leaves the list as it was, silently.
    const std::optional<json::value> reply = jsonutil::TryParse(DlbRestClient->ResponseString());
    if (!reply || !reply->is_array())
        return;
    ListViewNews->clear();
    bool complete = true;
    try {
        for (const json::value& element : reply->get_array()) {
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
        complete = false;
    }
    LayoutNewsItems();
    if (complete)
        SpeedButtonNews->setEnabled(true);
}

void TMainForm::ListViewNewsUpdateObjects(QListWidgetItem* item)
{
    const double width = ListViewNews->viewport()->width() - TNewsItem::ItemSpaceLeft - TNewsItem::ItemSpaceRight
        - TNewsItem::MarkerWidth;
    const QFont font = ListViewNews->font();
    const int summaryHeight = GetTextHeight(TNewsItem::SummaryText(font), width, TNewsItem::Value(item, TNewsItem::Summary));
    const int titleHeight = GetTextHeight(TNewsItem::TitleText(font), width, TNewsItem::Value(item, TNewsItem::Title));
    const int itemHeight = RoundHalfEven(summaryHeight + 5 + titleHeight);
    item->setData(TNewsItem::TitleHeight, titleHeight);
    item->setData(TNewsItem::SummaryHeight, summaryHeight);
    item->setData(TNewsItem::SummaryTop, TNewsItem::TitleTop + titleHeight - TNewsItem::SummaryRaise);
    item->setData(TNewsItem::ItemHeight, itemHeight);
    item->setData(TNewsItem::Marker, HeightMarkerBitmap(itemHeight, TNewsItem::MarkerWidth));
    item->setSizeHint(QSize(ListViewNews->viewport()->width(), itemHeight + TNewsItem::ItemSpaceBottom));
}

void TMainForm::LayoutNewsItems()
{
    for (int i = 0; i < ListViewNews->count(); ++i)
        ListViewNewsUpdateObjects(ListViewNews->item(i));
}

QPixmap TMainForm::HeightMarkerBitmap(double H, double W)
{
    // One marker per height, made once and kept for the window's life.
    const int key = int(H);
    const auto found = FBitmaps.constFind(key);
    if (found != FBitmaps.constEnd())
        return found.value();
    return FBitmaps.insert(key, DrawHeightMarker(key, H, W)).value();
}

void TMainForm::ListViewNewsDblClick()
{
    QListWidgetItem* item = SelectedItem(ListViewNews);
    if (!item)
        return;
    QString refusal;
    if (!OpenInBrowser(TNewsItem::Value(item, TNewsItem::Url), &refusal) && !refusal.isEmpty())
        ProgresStatus(refusal);
    ListViewNews->setCurrentItem(item);
}

void TMainForm::SpeedButton1Click() { BrowseListDown(ListViewNews); }

void TMainForm::SpeedButton7Click() { BrowseListUp(ListViewNews); }
