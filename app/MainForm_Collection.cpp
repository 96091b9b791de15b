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
#include "iiif/Transfer.h"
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
    // Taken once the save under way has ended: it may then be older than what was saved.
    if (FSave.running) {
        FSave.getPending = true;
        return;
    }
    // Changes not stored yet (an earlier session's, or one made while the
    // reply was on its way) are replayed on it and saved.
    if (CollectionPage->Load(DlbRestClient->CurrentCollection()))
        SaveCollection();
}

void TMainForm::ActionAddUrlToCollectionExecute()
{
    if (!isDocumentOpen || !Document->HasManifest() || FOpening->HoldsWindow() || !DocumentOnTheWeb())
        return;
    Edit_DocUrl->setText(Edit_DocUrl->text().trimmed());
    if (!Document->InfoError().isNull())
        throw EFolianneError(Document->InfoError());
    const CurrentDocumentInfo info = Document->Info();
    if (Document->currentDocumentUrl() != Edit_DocUrl->text()) {
        Prompt().Ask(QStringLiteral("The URL in the address row does not match the URL of the current document. "
                                    "Should I open the URL in address row first? "),
                     this, [this](bool open) {
                         if (open)
                             ButtonDocOpenClick();
                     });
        return;
    }
    CollectionPage->AddDocument(info, Document->currentDocumentUrl());
    ActionSaveCollectionOnServerExecute();
}

void TMainForm::ActionSaveCollectionOnServerExecute() { SaveCollectionThen({}); }

void TMainForm::SaveCollectionThen(std::function<void()> then)
{
    if (FSave.running) {
        // Input is held while a save runs; a save asked for meanwhile has its list saved by the one under way.
        if (then)
            FSave.then.push_back(std::move(then));
        return;
    }
    FSave = TSaveState();
    FSave.running = true;
    FSave.token = ++FSaveToken;
    if (then)
        FSave.then.push_back(std::move(then));
    const TSignInCredentials credentials = SignInPage->Credentials();
    FSave.user = credentials.user;
    FSave.password = credentials.password;
    CollectionPage->PrepareSave(); // the save button goes off
    LoaderLabel->setText(QStringLiteral("Saving ..."));
    ShowLoader(true);
    // The network first; a Cancel of the operation under way must not read as a lost connection.
    QString problem;
    FSave.probe = StartGet(ProbeAddress(), TTransferOptions{TTransferKind::Probe, NotCancellable, true}, problem);
    if (!FSave.probe) {
        NoInternetConnection(true);
        EndCollectionSave();
        return;
    }
    const quint64 token = FSave.token;
    connect(FSave.probe.get(), &TTransfer::finished, this, [this, token] {
        RunWhenNotWaiting(this, [this, token] {
            if (!FSave.running || FSave.token != token || !FSave.probe)
                return;
            const bool answered = FSave.probe->Answered();
            FSave.probe.release()->deleteLater();
            if (!answered) {
                NoInternetConnection(true);
                EndCollectionSave();
                return;
            }
            SendCollection();
        });
    });
}

void TMainForm::SendCollection()
{
    if (CollectionPage->CheckNum() == std::numeric_limits<qint32>::max()) {
        CollectionPage->SaveEnded(false);
        EndCollectionSave(QStringLiteral("An Error occured: unable to save collection. Its update check number has "
                                         "reached the highest value there is (2147483647). Your changes are kept."));
        return;
    }
    const QString document = CollectionPage->PrepareSave();
    const quint64 token = FSave.token;
    DlbRestClient->collectionSetAsync(FSave.user, FSave.password, CollectionPage->CheckNum() + 1,
                                      QStringLiteral("updateCheck"), document, [this, token](const QString& failure) {
                                          if (FSave.running && FSave.token == token)
                                              OnCollectionSetReply(failure);
                                      });
}

void TMainForm::OnCollectionSetReply(const QString& failure)
{
    if (!failure.isEmpty()) {
        // The change stays, and so does the save button's state of a failed save.
        EndCollectionSave(failure);
        return;
    }
    QString message;
    try {
        FCollectionSetCode = 0;
        OnCollectionSet();
    } catch (const std::exception& e) {
        message = ExceptionMessage(e);
    }
    if (!message.isEmpty() || FCollectionSetCode != UpdateConflictCode) {
        EndCollectionSave(message);
        return;
    }
    // Changed elsewhere since it was fetched: the changes of this reader are
    // replayed on what the service holds now, and saved again.
    if (FSave.merges == MaxCollectionMerges) {
        CollectionPage->SaveEnded(false);
        EndCollectionSave(QStringLiteral("The collection was changed elsewhere while it was being saved, %1 times "
                                         "in a row. Your changes are kept and will be saved with the next change "
                                         "or sign-in.")
                              .arg(MaxCollectionMerges + 1));
        return;
    }
    ++FSave.merges;
    const quint64 token = FSave.token;
    DlbRestClient->collectionGetAsync(FSave.user, FSave.password, [this, token](const QString& failure) {
        if (!FSave.running || FSave.token != token)
            return;
        if (!failure.isEmpty()) {
            EndCollectionSave(failure);
            return;
        }
        try {
            CollectionPage->Merge(DlbRestClient->CurrentCollection());
        } catch (const std::exception& e) {
            CollectionPage->SaveEnded(false);
            EndCollectionSave(ExceptionMessage(e));
            return;
        }
        SendCollection();
    });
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

void TMainForm::EndCollectionSave(const QString& message)
{
    const std::vector<std::function<void()>> then = std::move(FSave.then);
    const bool getPending = FSave.getPending;
    FSave = TSaveState();
    ShowLoader(false);
    if (!message.isEmpty())
        Prompt().ShowMessage(message);
    emit collectionSaveEnded();
    for (const auto& next : then)
        RunUserAction(next);
    if (getPending)
        RunUserAction([this] { OnCollectionGet(); });
}

void TMainForm::CancelCollectionSave()
{
    if (!FSave.running)
        return;
    FSave.running = false; // late reports of its exchanges are dropped
    FSave.probe.reset();
    DlbRestClient->CancelCollectionExchanges();
    CollectionPage->SaveEnded(false);
    EndCollectionSave();
    // Nothing failed: the change waits in the journal for the next save.
    ProgresStatus(QStringLiteral("Not saved yet; the change is kept and will be saved later."));
}

void TMainForm::ListViewCollectionChange() { CollectionPage->ListViewCollectionChange(); }

void TMainForm::OpenCollectionEntry(const QString& url)
{
    FOpening->OpenEntry(url);
}

void TMainForm::SpeedButtonCollectionNextClick() { CollectionPage->SpeedButtonCollectionNextClick(); }

void TMainForm::SpeedButtonCollectionPrevClick() { CollectionPage->SpeedButtonCollectionPrevClick(); }
