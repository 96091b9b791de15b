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
#include "iiif/JsonUtils.h"
#include "service/CollectionSync.h"
#include "service/DlbRestClient.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

// Wires the page to the window. A save request runs the window's save. A chosen entry opens
// through OpenCollectionEntry, and a clicked entry only refits the picture. changeableChanged
// re-runs ApplyCollectionRule, so the add button and action follow whether the page may be
// changed.
void TMainForm::BuildCollectionUi()
{
    connect(CollectionPage, &TCollectionPage::saveRequested, this, &TMainForm::ActionSaveCollectionOnServerExecute);
    connect(CollectionPage, &TCollectionPage::basicInfoChanged, DocumentPage, &TDocumentPage::ShowBasicInfo);
    connect(CollectionPage, &TCollectionPage::entryChosen, this, &TMainForm::OpenCollectionEntry);
    connect(CollectionPage, &TCollectionPage::entryClicked, this, &TMainForm::FitFullImage);
    connect(CollectionPage, &TCollectionPage::changeableChanged, this, &TMainForm::ApplyCollectionRule);
    connect(ActionAddUrlToCollection, &QAction::triggered, this,
            [this] { RunUserAction([this] { ActionAddUrlToCollectionExecute(); }); });
}

void TMainForm::ActionAddUrlToCollectionExecute()
{
    // These are the checks ApplyCollectionRule enables the add on, plus a loaded manifest. An
    // action triggered while any of them fails simply returns, adding nothing.
    if (!isDocumentOpen || !FDocument->HasManifest() || FOpening->HoldsWindow() || !DocumentOnTheWeb()
        || !CollectionPage->CanChange())
        return;
    // The field is trimmed in place first, so surrounding spaces alone do not make it differ from
    // the document's URL in the comparison below.
    Edit_DocUrl->setText(Edit_DocUrl->text().trimmed());
    // If the document's info could not be read, its error is thrown as an EFolianneError and no
    // entry is added.
    if (!FDocument->InfoError().isNull())
        throw EFolianneError(FDocument->InfoError());
    const CurrentDocumentInfo info = FDocument->Info();
    // An address edited since the open adds nothing. Even a yes to the prompt only opens the typed
    // address; the user must choose the add again after that open.
    if (FDocument->currentDocumentUrl() != Edit_DocUrl->text()) {
        Prompt().Ask(QStringLiteral("The URL in the address row does not match the URL of the current document. "
                                    "Should I open the URL in address row first? "),
                     this, [this](bool open) {
                         if (open)
                             ButtonDocOpenClick();
                     });
        return;
    }
    // Each add is written back at once. A failed save leaves it to the journal, which saveEnded
    // then reports.
    CollectionPage->AddDocument(info, FDocument->currentDocumentUrl());
    ActionSaveCollectionOnServerExecute();
}

// No callback is passed here; how the save ended reaches the window only through the saveEnded
// handler below.
void TMainForm::ActionSaveCollectionOnServerExecute() { FCollectionSync->Save(); }

void TMainForm::ConnectCollectionSync()
{
    // The probe address and credentials are read through callbacks when the sync asks for them.
    // Without a sign-in page the credentials are default-constructed.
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
    // saveStarted raises the overlay and this handler lowers it. An Unreachable reason also marks
    // the connection as lost.
    connect(FCollectionSync, &TCollectionSync::saveEnded, this, [this](const TCollectionSync::TResult& result) {
        if (result.reason == TCollectionSync::TReason::Unreachable)
            NoInternetConnection(true);
        ShowLoader(false);
        // A save that failed names what stays in the journal for later.
        const bool failed = result.outcome == TCollectionSync::TOutcome::Kept
            || result.outcome == TCollectionSync::TOutcome::Refused;
        // An empty message shows nothing. When the outcome is Kept or Refused and the journal
        // still has entries, the kept changes are listed under the message.
        if (!result.message.isEmpty())
            Prompt().ShowMessage(failed && !CollectionPage->Journal().IsEmpty()
                                     ? result.message + QLatin1Char('\n') + KeptChangesText()
                                     : result.message);
        // Nothing failed: the change waits in the journal for the next save.
        if (result.outcome == TCollectionSync::TOutcome::Cancelled)
            ProgresStatus(QStringLiteral("Not saved yet; the change is kept and will be saved later."));
    });
}

// An Add is named by its entry's label when that is a non-empty string, otherwise by its id. Every
// other kind is named by its id.
QString TMainForm::KeptChangesText() const
{
    const QList<TCollectionJournal::TOperation>& operations = CollectionPage->Journal().Operations();
    QStringList added, removed;
    for (const TCollectionJournal::TOperation& operation : operations) {
        if (operation.kind == TCollectionJournal::TKind::Add) {
            const json::value* label = jsonutil::Find(operation.entry, "label");
            added << (label && label->is_string() && !label->get_string().empty() ? jsonutil::ToQ(label->get_string())
                                                                                   : operation.id);
        } else {
            removed << operation.id;
        }
    }
    // A long journal is named by its first few documents.
    const auto names = [](const QStringList& list) {
        // With seven added labels a to g, the text is "a, b, c, d, e and 2 more".
        constexpr int shown = 5;
        QString text = list.mid(0, shown).join(QStringLiteral(", "));
        if (list.size() > shown)
            text += QStringLiteral(" and %1 more").arg(list.size() - shown);
        return text;
    };
    QStringList parts;
    if (!added.isEmpty())
        parts << QStringLiteral("added: ") + names(added);
    if (!removed.isEmpty())
        parts << QStringLiteral("removed: ") + names(removed);
    // For one add labelled Atlas and one removal m2, the text reads "Your 2 unsaved changes
    // (added: Atlas; removed: m2) are kept …". With n of 1, the words become "change" and "is".
    const int n = int(operations.size());
    return QStringLiteral("Your %1 unsaved %2 (%3) %4 kept and will be saved at your next sign-in.")
        .arg(n)
        .arg(n == 1 ? QStringLiteral("change") : QStringLiteral("changes"))
        .arg(parts.join(QStringLiteral("; ")))
        .arg(n == 1 ? QStringLiteral("is") : QStringLiteral("are"));
}

// Keep is passed as the default choice. Each answer ends in proceed or stay, and Discard first
// needs a second confirmation.
void TMainForm::AskAboutCollectionChanges(std::function<void()> proceed, std::function<void()> stay)
{
    enum { Save, Keep, Discard };
    Prompt().Choose(QStringLiteral("Collection is changed. Do you want save it?"),
                    {QStringLiteral("Save"), QStringLiteral("Keep for later"), QStringLiteral("Discard")}, Keep, this,
                    [this, proceed, stay](int chosen) {
                        switch (chosen) {
                        case Save:
                            // Proceeds once the save went through; a save that failed
                            // keeps the changes and the window as it is, and says what is kept.
                            FCollectionSync->Save([this, proceed, stay](const TCollectionSync::TResult& result) {
                                RunUserAction([&] {
                                    // A page still marked changed after the save means the save
                                    // did not go through, so the window stays.
                                    if (!CollectionPage->Changed()) {
                                        proceed();
                                        return;
                                    }
                                    // A save that failed without a word (the network is down) is told here.
                                    if (result.message.isEmpty() && result.outcome != TCollectionSync::TOutcome::Cancelled
                                        && !CollectionPage->Journal().IsEmpty())
                                        Prompt().ShowMessage(KeptChangesText());
                                    stay();
                                });
                            });
                            return;
                        case Keep:
                            // The journal keeps the changes for the user's next session.
                            proceed();
                            return;
                        case Discard:
                            // Declining this confirmation stays and keeps the changes. Only a yes
                            // calls DiscardChanges before proceeding.
                            Prompt().Ask(QStringLiteral("Discard your unsaved changes to the collection? They cannot be recovered."),
                                         this, [this, proceed, stay](bool discard) {
                                             if (!discard) {
                                                 stay();
                                                 return;
                                             }
                                             CollectionPage->DiscardChanges();
                                             proceed();
                                         });
                            return;
                        default:
                            stay(); // closed by its close box: nothing happens
                            return;
                        }
                    });
}

void TMainForm::ListViewCollectionChange() { CollectionPage->ListViewCollectionChange(); }

// A collection entry goes straight to the open controller's OpenEntry, without passing through the
// address field as ButtonDocOpenClick does.
void TMainForm::OpenCollectionEntry(const QString& url)
{
    FOpening->OpenEntry(url);
}

void TMainForm::SpeedButtonCollectionNextClick() { CollectionPage->SpeedButtonCollectionNextClick(); }

void TMainForm::SpeedButtonCollectionPrevClick() { CollectionPage->SpeedButtonCollectionPrevClick(); }
