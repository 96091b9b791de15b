// The personal collection: fetched at sign-in, shown as a list, opened entry
// by entry, and written back to the service after every change under its
// update check number.
#include "app/CollectionList.h"
#include "app/Icons.h"
#include "app/ListSupport.h"
#include "app/MainForm.h"
#include "app/SignInPage.h"
#include "app/UiHelpers.h"
#include "iiif/DocumentInfo.h"
#include "iiif/Http.h"
#include "service/DlbRestClient.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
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

void TMainForm::BuildCollectionUi()
{
    auto* toolbar = new QWidget(TabItemKolekce);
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
    if (auto* column = qobject_cast<QVBoxLayout*>(TabItemKolekce->layout()))
        column->insertWidget(0, toolbar);

    ListViewCollection->setItemDelegate(new TCollectionItemDelegate(ListViewCollection));
    ListViewCollection->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewCollection->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListViewCollection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetCollectionButtons();

    connect(SpeedButtonCollectionPrev, &QToolButton::clicked, this, &TMainForm::SpeedButtonCollectionPrevClick);
    connect(SpeedButtonCollectionNext, &QToolButton::clicked, this, &TMainForm::SpeedButtonCollectionNextClick);
    connect(SpeedButtonSaveCollection, &QToolButton::clicked, this, &TMainForm::SaveCollection);
    connect(ActionDeleteItemFromCollection, &QAction::triggered, this,
            [this] { RunUserAction([this] { ActionDeleteItemFromCollectionExecute(); }); });
    connect(ActionAddUrlToCollection, &QAction::triggered, this,
            [this] { RunUserAction([this] { ActionAddUrlToCollectionExecute(); }); });
    connect(ListViewCollection, &QListWidget::itemClicked, this, [this] {
        ListViewCollectionChange();
        FitFullImage();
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

void TMainForm::SetCollectionButtons()
{
    ActionDeleteItemFromCollection->setEnabled(ListViewCollection->count() > 0);
    SpeedButtonSaveCollection->setEnabled(FState.collectionChanged);
}

void TMainForm::SaveCollection()
{
    RunUserAction([this] { ActionSaveCollectionOnServerExecute(); });
}

void TMainForm::OnCollectionGet()
{
    // A reply that arrives after the user signed out belongs to nobody.
    if (!isUserLoged)
        return;
    TAppState& st = FState;
    // A document that cannot be read leaves everything as it was, silently.
    try {
        const TCurrentCollection& current = DlbRestClient->CurrentCollection();
        json::object document = current.manifest.trimmed().isEmpty() ? json::object() : jsonutil::ParseObject(current.manifest);
        st.collectionJson = std::make_unique<json::object>(std::move(document));
        const json::array manifests = jsonutil::ReadArray(*st.collectionJson, "manifests");
        collectionCheckNum = current.updateCheckNum;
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
    } catch (const std::exception&) {
    }
    LayoutCollectionItems();
}

void TMainForm::ActionAddUrlToCollectionExecute()
{
    if (!isDocumentOpen || !Document->HasManifest() || FOpen.stage != TOpenStage::None)
        return;
    Edit_DocUrl->setText(Edit_DocUrl->text().trimmed());
    if (!Document->InfoError().isNull())
        throw EFolianneError(Document->InfoError());
    const CurrentDocumentInfo info = Document->Info();
    if (Document->currentDocumentUrl() != Edit_DocUrl->text()) {
        if (Prompt().Ask(QStringLiteral("The URL in the address row does not match the URL of the current document. "
                                         "Should I open the URL in address row first? ")))
            ButtonDocOpenClick();
        return;
    }
    AddDocumentToListView(ListViewCollection, info);
    ActionSaveCollectionOnServerExecute();
}

bool TMainForm::AddDocumentToListView(QListWidget* ListView, const CurrentDocumentInfo& CDInfo)
{
    // The manifest's own "@id" is compared; a new item keeps the URL the
    // document was opened from.
    for (int i = 0; i < ListView->count(); ++i) {
        if (TCollectionItem::Value(ListView->item(i), TCollectionItem::Id) == CDInfo._id) {
            Prompt().ShowMessage(QStringLiteral("Document already exists in your collection.: ") + CDInfo._id);
            return false;
        }
    }
    auto* item = new QListWidgetItem(ListView);
    item->setData(TCollectionItem::Id, Document->currentDocumentUrl());
    item->setData(TCollectionItem::Description, CDInfo._description.value(0));
    item->setData(TCollectionItem::Label, CDInfo._label);
    item->setData(TCollectionItem::Licence, CDInfo._licence);
    if (ListView == ListViewCollection)
        ListViewCollectionUpdateObjects(item);
    FState.collectionChanged = true;
    SetCollectionButtons();
    return true;
}

void TMainForm::ActionDeleteItemFromCollectionExecute()
{
    if (!Prompt().AskYesNo(QStringLiteral("Are you sure to remove selected document?")))
        return;
    if (QListWidgetItem* selected = SelectedItem(ListViewCollection))
        delete selected;
    FState.collectionChanged = true; // also with nothing selected
    SetCollectionButtons();
    ActionSaveCollectionOnServerExecute();
}

void TMainForm::ActionSaveCollectionOnServerExecute()
{
    TAppState& st = FState;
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
    if (!st.collectionJson)
        st.collectionJson = std::make_unique<json::object>();
    (*st.collectionJson)["manifests"] = std::move(manifests);

    QString error;
    // A Cancel of the operation under way must not read as a lost connection.
    if (!IsUrlReachable(ProbeAddress(), false, error, TTransferOptions{TTransferKind::Probe, NotCancellable, true})) {
        NoInternetConnection(true);
        return;
    }
    const QString document = QString::fromStdString(jsonutil::WriteCompact(*st.collectionJson));
    const TSignInCredentials credentials = SignInPage->Credentials();
    DlbRestClient->collectionSet(credentials.user, credentials.password, collectionCheckNum + 1,
                                 QStringLiteral("updateCheck"), document, [this] { OnCollectionSet(); });
}

void TMainForm::OnCollectionSet()
{
    SpeedButtonSaveCollection->setEnabled(true);
    const qint32 code = DlbRestClient->ErrorCode();
    if (code != 0) {
        // The held number stays: the next save is checked against the same
        // stored state and cannot overwrite what was saved elsewhere.
        Prompt().ShowMessage(QStringLiteral("An Error occured: unable to save collection.  Err # ") + QString::number(code)
                             + QStringLiteral(" - ") + DlbRestClient->ErrorMsg());
        return;
    }
    collectionCheckNum = DlbRestClient->CurrentCollection().updateCheckNum;
    FState.collectionChanged = false;
}

void TMainForm::FillLinesByDocBaseicInfo(QStringList& Lines)
{
    Lines.clear();
    const QListWidgetItem* item = SelectedItem(ListViewCollection);
    if (!item)
        return;
    Lines << QStringLiteral("Label: ") + TCollectionItem::Value(item, TCollectionItem::Label)
          << QStringLiteral("Description: ") + TCollectionItem::Value(item, TCollectionItem::Description)
          << QStringLiteral("License: ") + TCollectionItem::Value(item, TCollectionItem::Licence);
}

void TMainForm::ListViewCollectionChange()
{
    // Errors on the way are dropped without a message.
    try {
        ActionDeleteItemFromCollection->setEnabled(ListViewCollection->count() > 0);
        QStringList lines;
        FillLinesByDocBaseicInfo(lines);
        MemoDocBaseicInfo->setPlainText(lines.join(QLatin1Char('\n')));
        const QListWidgetItem* item = SelectedItem(ListViewCollection);
        if (item && FOpen.stage == TOpenStage::None) {
            // Validation and loading are one operation: one Cancel ends either.
            FOpen = TOpenState();
            FOpen.generation = ForegroundGeneration();
            FOpen.fromCollection = true;
            const QString url = TCollectionItem::Value(item, TCollectionItem::Id);
            LoaderLabel->setText(QStringLiteral("Validation ..."));
            ShowLoader(true);
            SetValidatorLines({});
            ValidateManifestUrl(url, FOpen.generation);
        }
    } catch (const std::exception&) {
    }
}

void TMainForm::ListViewCollectionUpdateObjects(QListWidgetItem* item)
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

void TMainForm::LayoutCollectionItems()
{
    for (int i = 0; i < ListViewCollection->count(); ++i)
        ListViewCollectionUpdateObjects(ListViewCollection->item(i));
}

void TMainForm::SpeedButtonCollectionNextClick() { BrowseListDown(ListViewCollection); }

void TMainForm::SpeedButtonCollectionPrevClick() { BrowseListUp(ListViewCollection); }
