// The personal collection's place in the window: the page (CollectionPage.h)
// is fetched at sign-in, its chosen entries open through the window's open,
// and it is written back to the service after every change under its update
// check number.
#include "app/CollectionPage.h"
#include "app/DocumentPage.h"
#include "app/MainForm.h"
#include "app/SignInPage.h"
#include "iiif/DocumentInfo.h"
#include "iiif/Http.h"
#include "service/DlbRestClient.h"

#include <QAction>
#include <limits>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

void TMainForm::BuildCollectionUi()
{
    connect(CollectionPage, &TCollectionPage::saveRequested, this, &TMainForm::ActionSaveCollectionOnServerExecute);
    connect(CollectionPage, &TCollectionPage::basicInfoChanged, DocumentPage, &TDocumentPage::ShowBasicInfo);
    connect(CollectionPage, &TCollectionPage::entryChosen, this, &TMainForm::OpenCollectionEntry);
    connect(CollectionPage, &TCollectionPage::entryClicked, this, &TMainForm::FitFullImage);
    connect(ActionAddUrlToCollection, &QAction::triggered, this,
            [this] { RunUserAction([this] { ActionAddUrlToCollectionExecute(); }); });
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
    // Changes not stored yet (an earlier session's, or one made while the
    // reply was on its way) are replayed on it and saved.
    if (CollectionPage->Load(DlbRestClient->CurrentCollection()))
        SaveCollection();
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
    CollectionPage->AddDocument(info, Document->currentDocumentUrl());
    ActionSaveCollectionOnServerExecute();
}

void TMainForm::ActionSaveCollectionOnServerExecute()
{
    QString document = CollectionPage->PrepareSave();
    QString error;
    // A Cancel of the operation under way must not read as a lost connection.
    if (!IsUrlReachable(ProbeAddress(), false, error, TTransferOptions{TTransferKind::Probe, NotCancellable, true})) {
        NoInternetConnection(true);
        return;
    }
    const TSignInCredentials credentials = SignInPage->Credentials();
    for (int merges = 0;; ++merges) {
        if (CollectionPage->CheckNum() == std::numeric_limits<qint32>::max()) {
            CollectionPage->SaveEnded(false);
            Prompt().ShowMessage(QStringLiteral("An Error occured: unable to save collection. Its update check number "
                                                "has reached the highest value there is (2147483647). Your changes are kept."));
            return;
        }
        FCollectionSetCode = 0;
        DlbRestClient->collectionSet(credentials.user, credentials.password, CollectionPage->CheckNum() + 1,
                                     QStringLiteral("updateCheck"), document, [this] { OnCollectionSet(); });
        if (FCollectionSetCode != UpdateConflictCode)
            return;
        // Changed elsewhere since it was fetched: the changes of this reader
        // are replayed on what the service holds now, and saved again.
        if (merges == MaxCollectionMerges) {
            CollectionPage->SaveEnded(false);
            Prompt().ShowMessage(QStringLiteral("The collection was changed elsewhere while it was being saved, %1 times "
                                                "in a row. Your changes are kept and will be saved with the next change "
                                                "or sign-in.")
                                     .arg(MaxCollectionMerges + 1));
            return;
        }
        DlbRestClient->collectionGetSync(credentials.user, credentials.password);
        CollectionPage->Merge(DlbRestClient->CurrentCollection());
        document = CollectionPage->PrepareSave();
    }
}

void TMainForm::OnCollectionSet()
{
    const qint32 code = DlbRestClient->ErrorCode();
    FCollectionSetCode = code;
    if (code == 0) {
        CollectionPage->SaveEnded(true, DlbRestClient->CurrentCollection().updateCheckNum);
        return;
    }
    if (code == UpdateConflictCode)
        return; // merged and saved again by the save under way
    CollectionPage->SaveEnded(false);
    Prompt().ShowMessage(QStringLiteral("An Error occured: unable to save collection.  Err # ") + QString::number(code)
                         + QStringLiteral(" - ") + DlbRestClient->ErrorMsg());
}

void TMainForm::ListViewCollectionChange() { CollectionPage->ListViewCollectionChange(); }

void TMainForm::OpenCollectionEntry(const QString& url)
{
    if (FOpen.stage != TOpenStage::None)
        return;
    // Validation and loading are one operation: one Cancel ends either.
    FOpen = TOpenState();
    FOpen.generation = ForegroundGeneration();
    FOpen.fromCollection = true;
    LoaderLabel->setText(QStringLiteral("Validation ..."));
    ShowLoader(true);
    SetValidatorLines({});
    ValidateManifestUrl(url, FOpen.generation);
}

void TMainForm::SpeedButtonCollectionNextClick() { CollectionPage->SpeedButtonCollectionNextClick(); }

void TMainForm::SpeedButtonCollectionPrevClick() { CollectionPage->SpeedButtonCollectionPrevClick(); }
