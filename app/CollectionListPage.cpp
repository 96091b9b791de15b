#include "app/CollectionListPage.h"

#include "app/Icons.h"
#include "document/ThumbnailLoader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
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

    auto* bar = new QHBoxLayout;
    bar->addWidget(ButtonCollectionBack);
    bar->addStretch(1);
    bar->addWidget(ButtonCollectionOpen);
    auto* box = new QVBoxLayout(this);
    box->addWidget(LabelCollection);
    box->addWidget(ListCollectionEntries, 1);
    box->addLayout(bar);

    connect(ListCollectionEntries, &QListWidget::itemActivated, this, [this] { ChooseCurrent(); });
    connect(ListCollectionEntries, &QListWidget::currentRowChanged, this,
            [this](int row) { ButtonCollectionOpen->setEnabled(row >= 0); });
    connect(ButtonCollectionOpen, &QPushButton::clicked, this, &TCollectionListPage::ChooseCurrent);
    connect(ButtonCollectionBack, &QPushButton::clicked, this, &TCollectionListPage::backRequested);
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
    const int count = int(listing.entries.size());
    LabelCollection->setText(QStringLiteral("%1 (%2 %3)")
                                 .arg(listing.label.trimmed().isEmpty() ? listing.id : listing.label)
                                 .arg(count)
                                 .arg(count == 1 ? QStringLiteral("entry") : QStringLiteral("entries")));
    QVector<TThumbnailJob> jobs;
    const QIcon none(icons::Placeholder(48, ThumbnailHeight));
    for (int i = 0; i < listing.entries.size(); ++i) {
        const TCollectionEntry& entry = listing.entries[i];
        auto* item = new QListWidgetItem(none, EntryText(entry), ListCollectionEntries);
        item->setToolTip(EntryText(entry));
        if (!entry.thumbnail.isEmpty())
            jobs.append({i, entry.thumbnail});
    }
    if (!listing.entries.isEmpty())
        ListCollectionEntries->setCurrentRow(0);
    ButtonCollectionBack->setEnabled(canGoBack);
    if (!jobs.isEmpty())
        FThumbnails->StartPass(jobs);
}

void TCollectionListPage::ChooseCurrent()
{
    const int row = ListCollectionEntries->currentRow();
    if (row < 0 || row >= FListing.entries.size())
        return;
    const TCollectionEntry entry = FListing.entries[row];
    emit entryChosen(entry.id, entry.type);
}
