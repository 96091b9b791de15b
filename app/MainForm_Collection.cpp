// The personal collection's place in the window: the page (CollectionPage.h)
// is fetched at sign-in, its chosen entries open through the window's open,
// and it is written back to the service after every change by the save's
// controller (service/CollectionSync.h); the window holds its overlay up
// while a save runs and tells the user how it ended.
#include "app/CollectionPage.h"
#include "app/DocumentPage.h"
#include "app/MainForm.h"
#include "app/SignInPage.h"
#include "iiif/DocumentInfo.h"
#include "service/CollectionSync.h"
#include "service/DlbRestClient.h"

#include <QAction>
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

void TMainForm::ActionAddUrlToCollectionExecute()
{
    if (!isDocumentOpen || !FDocument->HasManifest() || FOpening->HoldsWindow() || !DocumentOnTheWeb())
        return;
    Edit_DocUrl->setText(Edit_DocUrl->text().trimmed());
    if (!FDocument->InfoError().isNull())
        throw EFolianneError(FDocument->InfoError());
    const CurrentDocumentInfo info = FDocument->Info();
    if (FDocument->currentDocumentUrl() != Edit_DocUrl->text()) {
        Prompt().Ask(QStringLiteral("The URL in the address row does not match the URL of the current document. "
                                    "Should I open the URL in address row first? "),
                     this, [this](bool open) {
                         if (open)
                             ButtonDocOpenClick();
                     });
        return;
    }
    CollectionPage->AddDocument(info, FDocument->currentDocumentUrl());
    ActionSaveCollectionOnServerExecute();
}

void TMainForm::ActionSaveCollectionOnServerExecute() { FCollectionSync->Save(); }

void TMainForm::ConnectCollectionSync()
{
    FCollectionSync->SetProbeAddress([this] { return ProbeAddress(); });
    FCollectionSync->SetCredentialsSource([this] {
        if (!SignInPage)
            return TCollectionSync::TCredentials();
        const TSignInCredentials credentials = SignInPage->Credentials();
        return TCollectionSync::TCredentials{credentials.user, credentials.password};
    });
    connect(FCollectionSync, &TCollectionSync::saveStarted, this, [this] {
        LoaderLabel->setText(QStringLiteral("Saving ..."));
        ShowLoader(true);
    });
    connect(FCollectionSync, &TCollectionSync::saveEnded, this, [this](const TCollectionSync::TResult& result) {
        if (result.reason == TCollectionSync::TReason::Unreachable)
            NoInternetConnection(true);
        ShowLoader(false);
        if (!result.message.isEmpty())
            Prompt().ShowMessage(result.message);
        // Nothing failed: the change waits in the journal for the next save.
        if (result.outcome == TCollectionSync::TOutcome::Cancelled)
            ProgresStatus(QStringLiteral("Not saved yet; the change is kept and will be saved later."));
    });
}

void TMainForm::ListViewCollectionChange() { CollectionPage->ListViewCollectionChange(); }

void TMainForm::OpenCollectionEntry(const QString& url)
{
    FOpening->OpenEntry(url);
}

void TMainForm::SpeedButtonCollectionNextClick() { CollectionPage->SpeedButtonCollectionNextClick(); }

void TMainForm::SpeedButtonCollectionPrevClick() { CollectionPage->SpeedButtonCollectionPrevClick(); }
