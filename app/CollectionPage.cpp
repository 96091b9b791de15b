#include "app/CollectionPage.h"

#include "app/CollectionList.h"
#include "app/Environment.h"
#include "app/Icons.h"
#include "app/ListSupport.h"
#include "app/UiHelpers.h"
#include "iiif/DocumentInfo.h"
#include "iiif/Errors.h"
#include "iiif/Prompt.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// An unreadable entry's JSON for its tooltip, shortened.
QString ShortenedJson(const QString& raw, int length)
{
    return raw.size() <= length ? raw : raw.left(length) + QChar(0x2026);
}

bool IsReturnKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TCollectionPage::TCollectionPage(TCollectionSync& sync, QWidget* parent)
    : QWidget(parent)
    , FSync(sync)
{
    setObjectName(QStringLiteral("CollectionPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("ToolBarCollection"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    SpeedButtonCollectionPrev = MakeToolButton(toolbar, "SpeedButtonCollectionPrev", icons::Previous(), QStringLiteral("Browse up"));
    SpeedButtonCollectionNext = MakeToolButton(toolbar, "SpeedButtonCollectionNext", icons::Next(), QStringLiteral("Browse down"));
    SpeedButtonSaveCollection = MakeToolButton(toolbar, "SpeedButtonSaveCollection", icons::Save(),
                                              QStringLiteral("Save collection in Dalibra"));
    SpeedButtonSaveCollection->hide(); // saving follows every change by itself
    ActionDeleteItemFromCollection = new QAction(icons::Remove(), QStringLiteral("Remove document from list"), this);
    ActionDeleteItemFromCollection->setObjectName(QStringLiteral("ActionDeleteItemFromCollection"));
    SpeedButtonDeleteItemFromCollection = MakeToolButton(toolbar, "SpeedButtonDeleteItemFromCollection", icons::Remove(),
                                                        QStringLiteral("Remove document from list"));
    SpeedButtonDeleteItemFromCollection->setDefaultAction(ActionDeleteItemFromCollection);
    row->addWidget(SpeedButtonCollectionPrev);
    row->addWidget(SpeedButtonCollectionNext);
    row->addStretch(1);
    row->addWidget(SpeedButtonSaveCollection);
    row->addWidget(SpeedButtonDeleteItemFromCollection);
    column->addWidget(toolbar);

    ListViewCollection = new QListWidget(this);
    ListViewCollection->setObjectName(QStringLiteral("ListViewCollection"));
    SetEmptyListHint(ListViewCollection, QString::fromLatin1(EmptyListText));
    ListViewCollection->setItemDelegate(new TCollectionItemDelegate(ListViewCollection));
    ListViewCollection->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewCollection->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListViewCollection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(ListViewCollection);
    // Focus given to the page goes to the list.
    setFocusProxy(ListViewCollection);
    SetCollectionButtons();

    connect(SpeedButtonCollectionPrev, &QToolButton::clicked, this, &TCollectionPage::SpeedButtonCollectionPrevClick);
    connect(SpeedButtonCollectionNext, &QToolButton::clicked, this, &TCollectionPage::SpeedButtonCollectionNextClick);
    connect(SpeedButtonSaveCollection, &QToolButton::clicked, this, [this] { RunUserAction([this] { emit saveRequested(); }); });
    connect(ActionDeleteItemFromCollection, &QAction::triggered, this,
            [this] { RunUserAction([this] { ActionDeleteItemFromCollectionExecute(); }); });
    connect(ListViewCollection, &QListWidget::itemClicked, this, [this] {
        ListViewCollectionChange();
        emit entryClicked();
    });
    new TEventHook(ListViewCollection, [this](QEvent* event) {
        if (IsReturnKey(event)) {
            ListViewCollectionChange();
            return true;
        }
        if (event->type() == QEvent::Enter)
            ListViewCollection->setFocus();
        return false;
    });
    new TEventHook(ListViewCollection->viewport(), [this](QEvent* event) {
        if (event->type() == QEvent::Resize)
            LayoutCollectionItems();
        return false;
    });
    // The save's button is off while a save runs.
    connect(&FSync, &TCollectionSync::listReplaced, this, &TCollectionPage::FillList);
    connect(&FSync, &TCollectionSync::saveStarted, this, [this] { SpeedButtonSaveCollection->setEnabled(false); });
    connect(&FSync, &TCollectionSync::saveEnded, this, &TCollectionPage::OnSaveEnded);
}

template <class F>
void TCollectionPage::RunUserAction(F&& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        Prompt().ShowMessage(ExceptionMessage(e));
    }
}

void TCollectionPage::SetCollectionButtons()
{
    ActionDeleteItemFromCollection->setEnabled(ListViewCollection->count() > 0 && CanChange());
    SpeedButtonSaveCollection->setEnabled(Changed() && !FSync.Saving());
}

void TCollectionPage::StartSession(const QString& serviceAddress, const QString& userName)
{
    // The journals have a folder of their own: it is kept private to the user.
    const QString folder = QDir(Environment().ApplicationDataDir()).filePath(QStringLiteral("journals"));
    const QString problem = FSync.Collection().StartSession(TCollectionJournal::FileFor(folder, serviceAddress, userName),
                                                            serviceAddress, userName);
    SetCollectionButtons();
    if (!problem.isEmpty())
        Prompt().ShowMessage(problem);
}

void TCollectionPage::FillList()
{
    // A fetch, a merge or a sign-out: what the service holds decides again.
    FNotFetched = false;
    ListViewCollection->clear();
    if (CanChange()) {
        for (const TPersonalEntry& entry : Collection().Entries()) {
            auto* item = new QListWidgetItem(ListViewCollection);
            if (!entry.readable) {
                // Kept as received and written back in its place; it can be removed, not opened.
                item->setData(TCollectionItem::Unreadable, true);
                item->setData(TCollectionItem::Label, QString::fromLatin1(UnreadableEntryText));
                item->setToolTip(ShortenedJson(entry.raw, UnreadableTooltipLength));
                continue;
            }
            item->setData(TCollectionItem::Id, entry.id);
            item->setData(TCollectionItem::Description, entry.description);
            item->setData(TCollectionItem::Label, entry.label);
            item->setData(TCollectionItem::Licence, entry.licence);
        }
    }
    ShowListState();
    LayoutCollectionItems();
    SetCollectionButtons();
    emit changeableChanged();
}

void TCollectionPage::SetNotFetched()
{
    FNotFetched = true;
    ListViewCollection->clear();
    ShowListState();
    SetCollectionButtons();
    emit changeableChanged();
}

void TCollectionPage::ShowListState()
{
    // The empty list's hint says why nothing can be shown or changed.
    auto* hint = ListViewCollection->findChild<QLabel*>(ListViewCollection->objectName() + QStringLiteral("EmptyHint"));
    if (!hint)
        return;
    if (FNotFetched)
        hint->setText(QStringLiteral("Your collection was not fetched: the service answered something that is not its reply."));
    else if (!Collection().Unreadable().isEmpty())
        hint->setText(QStringLiteral("Your collection cannot be read, and is left as the service holds it: ")
                      + Collection().Unreadable());
    else
        hint->setText(QString::fromLatin1(EmptyListText));
}

void TCollectionPage::DiscardChanges()
{
    FSync.Collection().DiscardChanges();
    SetCollectionButtons();
}

void TCollectionPage::Clear() { FSync.Clear(); }

bool TCollectionPage::AddDocument(const CurrentDocumentInfo& info, const QString& url)
{
    if (!CanChange())
        return false;
    if (!FSync.Collection().Add(info, url)) {
        Prompt().ShowMessage(QStringLiteral("Document already exists in your collection.: ") + info._id);
        return false;
    }
    auto* item = new QListWidgetItem(ListViewCollection);
    item->setData(TCollectionItem::Id, url);
    item->setData(TCollectionItem::Description, info._description.value(0));
    item->setData(TCollectionItem::Label, info._label);
    item->setData(TCollectionItem::Licence, info._licence);
    ListViewCollectionUpdateObjects(item);
    SetCollectionButtons();
    return true;
}

void TCollectionPage::ActionDeleteItemFromCollectionExecute()
{
    if (!CanChange())
        return;
    // The entry removed is the one selected when the question was asked
    // (readable or not); a list drawn again meanwhile removes nothing.
    const QListWidgetItem* selected = SelectedItem(ListViewCollection);
    const QPersistentModelIndex row(selected ? ListViewCollection->model()->index(ListViewCollection->row(selected), 0)
                                             : QModelIndex());
    Prompt().AskYesNo(QStringLiteral("Are you sure to remove selected document?"), this, [this, row](bool yes) {
        if (!yes || !CanChange())
            return;
        // The list shows the collection's entries in their order.
        const int index = row.isValid() ? row.row() : -1;
        if (index >= 0 && FSync.Collection().RemoveAt(index))
            delete ListViewCollection->item(index);
        FSync.Collection().SetChanged(true); // also with nothing selected
        SetCollectionButtons();
        emit saveRequested();
    });
}

void TCollectionPage::OnSaveEnded(const TCollectionSync::TResult& result)
{
    // A save that did not reach the service leaves the button as it was, off.
    if (result.reason != TCollectionSync::TReason::Unreachable && result.reason != TCollectionSync::TReason::ExchangeFailed)
        SpeedButtonSaveCollection->setEnabled(true);
}

void TCollectionPage::FillLinesByDocBaseicInfo(QStringList& Lines)
{
    Lines.clear();
    const QListWidgetItem* item = SelectedItem(ListViewCollection);
    if (!item)
        return;
    if (item->data(TCollectionItem::Unreadable).toBool()) {
        Lines << QString::fromLatin1(UnreadableEntryText);
        return;
    }
    Lines << QStringLiteral("Label: ") + TCollectionItem::Value(item, TCollectionItem::Label)
          << QStringLiteral("Description: ") + TCollectionItem::Value(item, TCollectionItem::Description)
          << QStringLiteral("License: ") + TCollectionItem::Value(item, TCollectionItem::Licence);
}

void TCollectionPage::ListViewCollectionChange()
{
    // Errors on the way (also those of the open it starts) are dropped
    // without a message.
    try {
        ActionDeleteItemFromCollection->setEnabled(ListViewCollection->count() > 0 && CanChange());
        QStringList lines;
        FillLinesByDocBaseicInfo(lines);
        emit basicInfoChanged(lines);
        // An unreadable entry has nothing to open.
        const QListWidgetItem* item = SelectedItem(ListViewCollection);
        if (item && !item->data(TCollectionItem::Unreadable).toBool())
            emit entryChosen(TCollectionItem::Value(item, TCollectionItem::Id));
    } catch (const std::exception&) {
    }
}

void TCollectionPage::ListViewCollectionUpdateObjects(QListWidgetItem* item)
{
    const double width = ListViewCollection->viewport()->width() - TCollectionItem::ItemSpaceLeft - TCollectionItem::ItemSpaceRight;
    const QFont font = ListViewCollection->font();
    const int descriptionHeight = GetTextHeight(TCollectionItem::DescriptionText(font), width,
                                                TCollectionItem::Value(item, TCollectionItem::Description));
    const int labelHeight = GetTextHeight(TCollectionItem::LabelText(font), width, TCollectionItem::Value(item, TCollectionItem::Label));
    item->setData(TCollectionItem::LabelHeight, labelHeight);
    item->setData(TCollectionItem::DescriptionHeight, descriptionHeight);
    item->setData(TCollectionItem::DescriptionTop, labelHeight - TCollectionItem::DescriptionRaise);
    item->setSizeHint(QSize(ListViewCollection->viewport()->width(), RoundHalfEven(descriptionHeight + labelHeight)));
}

void TCollectionPage::LayoutCollectionItems()
{
    for (int i = 0; i < ListViewCollection->count(); ++i)
        ListViewCollectionUpdateObjects(ListViewCollection->item(i));
}

void TCollectionPage::SpeedButtonCollectionNextClick() { BrowseListDown(ListViewCollection); }

void TCollectionPage::SpeedButtonCollectionPrevClick() { BrowseListUp(ListViewCollection); }
