#include "app/CollectionPage.h"

#include "app/CollectionList.h"
#include "app/Environment.h"
#include "app/Icons.h"
#include "app/ListSupport.h"
#include "app/UiHelpers.h"
#include "iiif/DocumentInfo.h"
#include "iiif/Errors.h"
#include "iiif/Prompt.h"
#include "service/DlbRestClient.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

bool IsReturnKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TCollectionPage::TCollectionPage(QWidget* parent)
    : QWidget(parent)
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
    SetEmptyListHint(ListViewCollection, QStringLiteral("Your collection is empty. Open a document and add it with the + button."));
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

void TCollectionPage::ResetJson() { FJson = std::make_unique<json::object>(); }

void TCollectionPage::ReleaseJson() { FJson.reset(); }

void TCollectionPage::SetCollectionButtons()
{
    ActionDeleteItemFromCollection->setEnabled(ListViewCollection->count() > 0);
    SpeedButtonSaveCollection->setEnabled(FChanged);
}

void TCollectionPage::StartSession(const QString& userName)
{
    FSaved = false;
    FJournalFile = TCollectionJournal::FileFor(Environment().ApplicationDataDir(), userName);
    FJournal.Load(FJournalFile); // an unreadable journal is left as it is, unused
    if (!FJournal.IsEmpty())
        FChanged = true;
    SetCollectionButtons();
}

void TCollectionPage::StoreJournal()
{
    if (!FJournalFile.isEmpty())
        FJournal.Save(FJournalFile);
}

void TCollectionPage::FillList(const json::array& manifests)
{
    ListViewCollection->clear();
    for (const json::value& entry : manifests) {
        auto* item = new QListWidgetItem(ListViewCollection);
        if (!entry.is_object())
            break; // the filling stops here; the empty item stays
        const json::object& o = entry.get_object();
        item->setData(TCollectionItem::Id, jsonutil::ReadText(o, "@id"));
        item->setData(TCollectionItem::Description, jsonutil::ReadText(o, "description"));
        item->setData(TCollectionItem::Label, jsonutil::ReadText(o, "label"));
        item->setData(TCollectionItem::Licence, jsonutil::ReadText(o, "license"));
    }
    LayoutCollectionItems();
    SetCollectionButtons();
}

bool TCollectionPage::Load(const TCurrentCollection& current)
{
    // A save of this session has taken a newer state than the sign-in's reply.
    if (FSaved && current.updateCheckNum <= FCheckNum)
        return false;
    // A document that cannot be read leaves everything as it was, silently.
    try {
        json::object document = current.manifest.trimmed().isEmpty() ? json::object() : jsonutil::ParseObject(current.manifest);
        const json::array manifests = jsonutil::ReadArray(document, "manifests");
        FJson = std::make_unique<json::object>(std::move(document));
        FCheckNum = current.updateCheckNum;
        if (FJournal.IsEmpty()) {
            FillList(manifests);
            return false;
        }
        FillList(FJournal.Replay(manifests));
        FChanged = true;
        SetCollectionButtons();
        return true;
    } catch (const std::exception&) {
    }
    LayoutCollectionItems();
    return false;
}

void TCollectionPage::Merge(const TCurrentCollection& current)
{
    json::object document = current.manifest.trimmed().isEmpty() ? json::object() : jsonutil::ParseObject(current.manifest);
    const json::array manifests = jsonutil::ReadArray(document, "manifests");
    FJson = std::make_unique<json::object>(std::move(document));
    FCheckNum = current.updateCheckNum;
    FillList(FJournal.Replay(manifests));
}

void TCollectionPage::DiscardChanges()
{
    FJournal.Clear();
    StoreJournal();
    FChanged = false;
    SetCollectionButtons();
}

void TCollectionPage::Clear()
{
    FChanged = false;
    FSaved = false;
    FJournal.Clear();
    FJournalFile.clear();
    ResetJson();
    FCheckNum = 0;
    ListViewCollection->clear();
    SetCollectionButtons();
}

bool TCollectionPage::AddDocument(const CurrentDocumentInfo& info, const QString& url)
{
    // The manifest's own "@id" is compared; a new item keeps the URL the
    // document was opened from.
    for (int i = 0; i < ListViewCollection->count(); ++i) {
        if (TCollectionItem::Value(ListViewCollection->item(i), TCollectionItem::Id) == info._id) {
            Prompt().ShowMessage(QStringLiteral("Document already exists in your collection.: ") + info._id);
            return false;
        }
    }
    auto* item = new QListWidgetItem(ListViewCollection);
    item->setData(TCollectionItem::Id, url);
    item->setData(TCollectionItem::Description, info._description.value(0));
    item->setData(TCollectionItem::Label, info._label);
    item->setData(TCollectionItem::Licence, info._licence);
    ListViewCollectionUpdateObjects(item);
    json::object entry;
    CurrentDocumentInfo stored = info;
    stored._id = url;
    stored._description = QStringList{info._description.value(0)};
    DocumentInfoToJson(stored, entry);
    FJournal.RecordAdd(entry);
    StoreJournal();
    FChanged = true;
    SetCollectionButtons();
    return true;
}

void TCollectionPage::ActionDeleteItemFromCollectionExecute()
{
    // The document removed is the one selected when the question was asked.
    const QListWidgetItem* selected = SelectedItem(ListViewCollection);
    const QString id = selected ? TCollectionItem::Value(selected, TCollectionItem::Id) : QString();
    Prompt().AskYesNo(QStringLiteral("Are you sure to remove selected document?"), this, [this, id](bool yes) {
        if (!yes)
            return;
        for (int i = 0; !id.isNull() && i < ListViewCollection->count(); ++i) {
            if (TCollectionItem::Value(ListViewCollection->item(i), TCollectionItem::Id) == id) {
                FJournal.RecordRemove(id);
                StoreJournal();
                delete ListViewCollection->item(i);
                break;
            }
        }
        FChanged = true; // also with nothing selected
        SetCollectionButtons();
        emit saveRequested();
    });
}

QString TCollectionPage::PrepareSave()
{
    SpeedButtonSaveCollection->setEnabled(false);
    json::array manifests;
    for (int i = 0; i < ListViewCollection->count(); ++i) {
        const QListWidgetItem* item = ListViewCollection->item(i);
        CurrentDocumentInfo info;
        info._label = TCollectionItem::Value(item, TCollectionItem::Label);
        info._id = TCollectionItem::Value(item, TCollectionItem::Id);
        info._licence = TCollectionItem::Value(item, TCollectionItem::Licence);
        info._description = QStringList{TCollectionItem::Value(item, TCollectionItem::Description)};
        json::object entry;
        DocumentInfoToJson(info, entry);
        manifests.push_back(std::move(entry));
    }
    if (!FJson)
        FJson = std::make_unique<json::object>();
    (*FJson)["manifests"] = std::move(manifests);
    return QString::fromStdString(jsonutil::WriteCompact(*FJson));
}

void TCollectionPage::SaveEnded(bool saved, qint32 checkNum)
{
    SpeedButtonSaveCollection->setEnabled(true);
    // A refused save keeps the held number: the next save is checked against
    // the same stored state and cannot overwrite what was saved elsewhere.
    if (!saved)
        return;
    FCheckNum = checkNum;
    FChanged = false;
    FSaved = true;
    FJournal.Clear();
    StoreJournal();
}

void TCollectionPage::FillLinesByDocBaseicInfo(QStringList& Lines)
{
    Lines.clear();
    const QListWidgetItem* item = SelectedItem(ListViewCollection);
    if (!item)
        return;
    Lines << QStringLiteral("Label: ") + TCollectionItem::Value(item, TCollectionItem::Label)
          << QStringLiteral("Description: ") + TCollectionItem::Value(item, TCollectionItem::Description)
          << QStringLiteral("License: ") + TCollectionItem::Value(item, TCollectionItem::Licence);
}

void TCollectionPage::ListViewCollectionChange()
{
    // Errors on the way (also those of the open it starts) are dropped
    // without a message.
    try {
        ActionDeleteItemFromCollection->setEnabled(ListViewCollection->count() > 0);
        QStringList lines;
        FillLinesByDocBaseicInfo(lines);
        emit basicInfoChanged(lines);
        if (const QListWidgetItem* item = SelectedItem(ListViewCollection))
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
