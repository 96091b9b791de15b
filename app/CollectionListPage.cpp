#include "app/CollectionListPage.h"

#include "app/Icons.h"
#include "document/ThumbnailLoader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int ThumbnailHeight = 64;

QString EntryText(const TCollectionEntry& entry)
{
    const QString label = entry.label.trimmed().isEmpty() ? entry.id : entry.label;
    const QString kind = entry.type == QLatin1String("Collection") ? QStringLiteral("Collection") : QStringLiteral("Manifest");
    return label + QLatin1Char('\n') + kind + QStringLiteral(" · ") + entry.id;
}

} // namespace

TCollectionListPage::TCollectionListPage(QWidget* parent)
    : QWidget(parent)
    , FThumbnails(std::make_unique<TThumbnailLoader>(icons::Placeholder(48, ThumbnailHeight).toImage()))
{
    setObjectName(QStringLiteral("CollectionListPage"));
    LabelCollection = new QLabel(this);
    LabelCollection->setObjectName(QStringLiteral("LabelCollection"));
    LabelCollection->setWordWrap(true);
    QFont title = LabelCollection->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.2);
    LabelCollection->setFont(title);

    ListCollectionEntries = new QListWidget(this);
    ListCollectionEntries->setObjectName(QStringLiteral("ListCollectionEntries"));
    ListCollectionEntries->setIconSize(QSize(ThumbnailHeight, ThumbnailHeight));
    ListCollectionEntries->setUniformItemSizes(true);
    ListCollectionEntries->setSpacing(2);
    // A long label or address is shortened in the middle; the tooltip holds it whole.
    ListCollectionEntries->setTextElideMode(Qt::ElideMiddle);

    ButtonCollectionBack = new QPushButton(QStringLiteral("Back"), this);
    ButtonCollectionBack->setObjectName(QStringLiteral("ButtonCollectionBack"));
    ButtonCollectionBack->setToolTip(QStringLiteral("Back to the collection this one was opened from"));
    ButtonCollectionOpen = new QPushButton(QStringLiteral("Open"), this);
    ButtonCollectionOpen->setObjectName(QStringLiteral("ButtonCollectionOpen"));
    ButtonCollectionOpen->setDefault(true);

    LabelCollectionPaging = new QLabel(this);
    LabelCollectionPaging->setObjectName(QStringLiteral("LabelCollectionPaging"));
    LabelCollectionPaging->setWordWrap(true);
    ButtonCollectionPaging = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCollectionPaging->setObjectName(QStringLiteral("ButtonCollectionPaging"));
    FPager = new TCollectionPager(this);
    auto* paging = new QHBoxLayout;
    paging->addWidget(LabelCollectionPaging, 1);
    paging->addWidget(ButtonCollectionPaging);

    auto* bar = new QHBoxLayout;
    bar->addWidget(ButtonCollectionBack);
    bar->addStretch(1);
    bar->addWidget(ButtonCollectionOpen);
    auto* box = new QVBoxLayout(this);
    box->addWidget(LabelCollection);
    box->addWidget(ListCollectionEntries, 1);
    box->addLayout(paging);
    box->addLayout(bar);

    connect(ListCollectionEntries, &QListWidget::itemActivated, this, [this] { ChooseCurrent(); });
    connect(ListCollectionEntries, &QListWidget::currentRowChanged, this,
            [this](int row) { ButtonCollectionOpen->setEnabled(row >= 0); });
    connect(ButtonCollectionOpen, &QPushButton::clicked, this, &TCollectionListPage::ChooseCurrent);
    connect(ButtonCollectionBack, &QPushButton::clicked, this, &TCollectionListPage::backRequested);
    connect(ListCollectionEntries->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &TCollectionListPage::ReadMoreWhenNeeded);
    connect(ButtonCollectionPaging, &QPushButton::clicked, this, [this] {
        if (FPager->Busy()) {
            FPager->Cancel();
            FPagingStopped = true;
            ShowPaging(QStringLiteral("Reading stopped; more entries are left."), QStringLiteral("Read more"));
        } else {
            FPagingStopped = false;
            ReadMoreWhenNeeded();
        }
    });
    connect(FPager, &TCollectionPager::pageRead, this, [this](const TCollectionListing& listing, int) {
        const int from = int(FListing.entries.size());
        FListing = listing;
        AddItems(from);
        ShowTitle();
        ShowPaging(QString(), QString());
        emit listingGrown(FListing);
        // Not yet enough to fill the view, or the user is at the end already.
        QTimer::singleShot(0, this, &TCollectionListPage::ReadMoreWhenNeeded);
    });
    connect(FPager, &TCollectionPager::failed, this, [this](const QString& reason) {
        FPagingStopped = true;
        ShowPaging(QStringLiteral("More entries could not be read: ") + reason, QStringLiteral("Read more"));
    });
    connect(FThumbnails.get(), &TThumbnailLoader::thumbnailReady, this, [this](int row, const QImage& image) {
        if (QListWidgetItem* item = ListCollectionEntries->item(row))
            item->setIcon(QIcon(QPixmap::fromImage(image.scaledToHeight(ThumbnailHeight, Qt::SmoothTransformation))));
    });
    connect(FThumbnails.get(), &TThumbnailLoader::thumbnailFailed, this, [this](int row, const QString& reason) {
        if (QListWidgetItem* item = ListCollectionEntries->item(row)) {
            item->setIcon(QIcon(icons::BrokenPicture(ThumbnailHeight)));
            item->setToolTip(item->toolTip() + QStringLiteral("\nThe thumbnail could not be loaded: ") + reason);
        }
    });
    Clear();
}

TCollectionListPage::~TCollectionListPage() = default;

void TCollectionListPage::Clear()
{
    FThumbnails->StopAll();
    FPager->Cancel();
    FPagingStopped = false;
    ShowPaging(QString(), QString());
    FListing = {};
    LabelCollection->clear();
    ListCollectionEntries->clear();
    ButtonCollectionOpen->setEnabled(false);
    ButtonCollectionBack->setEnabled(false);
}

void TCollectionListPage::ShowListing(const TCollectionListing& listing, bool canGoBack)
{
    Clear();
    FListing = listing;
    ShowTitle();
    AddItems(0);
    if (!listing.entries.isEmpty())
        ListCollectionEntries->setCurrentRow(0);
    ButtonCollectionBack->setEnabled(canGoBack);
    // Once laid out, the list tells whether its end is in view.
    QTimer::singleShot(0, this, &TCollectionListPage::ReadMoreWhenNeeded);
}

void TCollectionListPage::ShowTitle()
{
    const int count = int(FListing.entries.size());
    LabelCollection->setText(QStringLiteral("%1 (%2 %3%4)")
                                 .arg(FListing.label.trimmed().isEmpty() ? FListing.id : FListing.label)
                                 .arg(count)
                                 .arg(count == 1 ? QStringLiteral("entry") : QStringLiteral("entries"))
                                 .arg(FListing.next.isEmpty() ? QString() : QStringLiteral(", more to read")));
}

void TCollectionListPage::AddItems(int from)
{
    QVector<TThumbnailJob> jobs;
    const QIcon none(icons::Placeholder(48, ThumbnailHeight));
    for (int i = from; i < FListing.entries.size(); ++i) {
        const TCollectionEntry& entry = FListing.entries[i];
        auto* item = new QListWidgetItem(none, EntryText(entry), ListCollectionEntries);
        item->setToolTip(EntryText(entry));
        if (!entry.thumbnail.isEmpty())
            jobs.append({i, entry.thumbnail});
    }
    if (from > 0 && ListCollectionEntries->currentRow() < 0 && FListing.entries.size() > 0)
        ListCollectionEntries->setCurrentRow(0);
    // A page read later adds to the thumbnails still coming.
    if (!jobs.isEmpty())
        from == 0 ? FThumbnails->StartPass(jobs) : FThumbnails->AddToPass(jobs);
}

void TCollectionListPage::ReadMoreWhenNeeded()
{
    if (FListing.next.isEmpty() || FPagingStopped || FPager->Busy() || !isVisible())
        return;
    // The end is in view: nothing to scroll, or less than a page left below
    // (the entries just added are laid out first: the range is theirs).
    ListCollectionEntries->doItemsLayout();
    const QScrollBar* bar = ListCollectionEntries->verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() < bar->maximum() - bar->pageStep())
        return;
    if (FPager->ReadNext(FListing))
        ShowPaging(QStringLiteral("Reading more entries\u2026"), QStringLiteral("Cancel"));
}

void TCollectionListPage::ShowPaging(const QString& text, const QString& button)
{
    LabelCollectionPaging->setText(text);
    LabelCollectionPaging->setVisible(!text.isEmpty());
    ButtonCollectionPaging->setText(button);
    ButtonCollectionPaging->setVisible(!button.isEmpty());
}

void TCollectionListPage::ChooseCurrent()
{
    const int row = ListCollectionEntries->currentRow();
    if (row < 0 || row >= FListing.entries.size())
        return;
    const TCollectionEntry entry = FListing.entries[row];
    emit entryChosen(entry.id, entry.type);
}
