// Opening a document: validate the manifest, fill the picture table, build the
// gallery, show the first picture and the metadata.
#include "app/DocumentPage.h"
#include "app/FullImagePage.h"
#include "app/ManifestView.h"
#include "app/ValidatorPane.h"
#include "app/GalleryPage.h"
#include "app/ImageApiPage.h"
#include "app/MainForm.h"
#include "app/OverlayInputGate.h"
#include "app/UiHelpers.h"
#include "app/ViewsArea.h"
#include "iiif/DocumentInfo.h"
#include "iiif/Http.h"
#include "iiif/Validator.h"
#include "viewer/ImageViewerTarnix.h"
#include "viewer/LayoutGrid.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

namespace {

// The status line after an open that failed: why, as the rest of a sentence
// ("Not opened: connection refused"; "HTTP 404" stays as it is).
QString NotOpened(const QString& reason)
{
    QString why = reason.trimmed();
    if (why.size() > 1 && why.at(0).isUpper() && why.at(1).isLower())
        why[0] = why.at(0).toLower();
    if (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    return QStringLiteral("Not opened: ") + why;
}

} // namespace

void TMainForm::ButtonDocOpenClick()
{
    // A second open does not start while one validates or loads (the
    // overlay holds input); one that fills in pictures is stopped for it.
    const bool viaContents = std::exchange(FNextOpenViaContents, false);
    const TOpenOrigin origin = std::exchange(FNextOpenOrigin, TOpenOrigin::User);
    if (OpenHoldsWindow())
        return;
    const QString typed = Edit_DocUrl->text();
    // The open document again: nothing to do, unless its fill was stopped
    // (it opens again, whole) or is still under way (it goes on).
    const bool same = typed == Document->currentDocumentUrl() && !Document->Stopped();
    if (typed.trimmed().isEmpty() || (same && FOpen.stage == TOpenStage::None)) {
        EndOpenCommand();
        return;
    }
    if (same)
        return;
    if (FOpen.stage == TOpenStage::Filling)
        StopFill();
    // Validation and loading are one operation: one Cancel ends either.
    FOpen = TOpenState();
    FOpen.generation = ForegroundGeneration();
    FOpen.fromAddressBar = true;
    FOpen.viaContents = viaContents;
    FOpen.origin = origin;
    Edit_DocUrl->setText(typed.trimmed());
    LoaderLabel->setText(QStringLiteral("Validation ..."));
    ShowLoader(true);
    SetValidatorLines({});
    ValidateManifestUrl(Edit_DocUrl->text(), FOpen.generation);
}

void TMainForm::ValidateManifestUrl(const QString& url, TCancelGeneration generation)
{
    FOpen.stage = TOpenStage::Validating;
    FOpen.url = url;
    Document->Validate(url, generation, FOpen.origin);
}

void TMainForm::OnValidated(const TValidation& result)
{
    if (FOpen.stage != TOpenStage::Validating)
        return;
    const QString url = FOpen.url;
    FOpen.stage = TOpenStage::None;
    bool valid = false;
    switch (result.outcome) {
    case TValidation::Cancelled:
        ShowCancelled();
        break;
    case TValidation::Unreachable:
        Label_statusBar->setText(NotOpened(result.reason));
        ShowLoader(false);
        Prompt().ShowMessage(WithReason(QStringLiteral("An Error occured: unable to open given IIIF manifest ") + url, result.reason));
        break;
    case TValidation::DownloadFailed: {
        // A transport failure's reason, or the server's answer.
        const QString why = result.status != 0 ? QStringLiteral("HTTP %1 %2").arg(result.status).arg(result.statusText).trimmed()
                                               : result.reason;
        Label_statusBar->setText(NotOpened(why));
        // The server's answer, for the validator pane.
        if (result.status != 0)
            SetValidatorLines({QStringLiteral("HTTP %1 %2: %3").arg(result.status).arg(result.statusText, url)});
        Prompt().Notify(WithReason(QStringLiteral("Invalid URL."), why));
        break;
    }
    case TValidation::Raised:
        Label_statusBar->setText(NotOpened(result.reason.section(QLatin1Char('\n'), 0, 0)));
        ShowLoader(false);
        Prompt().ShowMessage(result.reason);
        break;
    case TValidation::Refused:
        // Nothing was read: the address is told, the reason is the message.
        Label_statusBar->setText(url);
        Prompt().Notify(result.reason);
        break;
    case TValidation::Invalid:
        MemoValidator->show();
        SpeedButtonValidMsgs->setEnabled(true);
        Label_statusBar->setText(NotOpened(QStringLiteral("the manifest is not valid (see the validator's messages)")));
        Prompt().Notify(QStringLiteral("Manifest not valid!"));
        break;
    case TValidation::Valid:
        valid = true;
        break;
    }
    if (!valid) {
        if (!result.lines.isEmpty())
            SetValidatorMessages(result.lines);
        EndOpenCommand();
        return;
    }
    LoaderLabel->setText(QStringLiteral("Loading ..."));
    FOpen.validated = true;
    OpenDocument(url, FOpen.generation);
    // The pane's lines after the load has been asked for: the document works meanwhile.
    if (!result.lines.isEmpty())
        SetValidatorMessages(result.lines);
}

void TMainForm::SetValidatorLines(const QStringList& lines) { MemoValidator->SetLines(lines); }

void TMainForm::SetValidatorMessages(const TValidatorMessages& messages) { MemoValidator->SetMessages(messages); }

void TMainForm::AppendValidatorLine(const QString& line) { MemoValidator->AppendLine(line); }

QString TMainForm::ValidatorText() const { return MemoValidator->Text(); }

void TMainForm::OpenDocument(const QString& url, TCancelGeneration generation)
{
    if (url == Document->currentDocumentUrl() && !Document->Stopped()) {
        EndOpenCommand();
        return;
    }
    FOpen.stage = TOpenStage::Loading;
    FOpen.url = url;
    FOpen.generation = generation;
    FOpen.wasOpen = isDocumentOpen;
    FOpen.galleryBuilt = false;
    isDocumentOpen = false;
    ShowLoader(true);
    Document->Load(url, url.contains(QLatin1String(RepositoryCollectionPrefix)) || url.contains(QLatin1String(RepositoryImagePrefix)),
                   generation, FOpen.origin);
}

void TMainForm::OnDocumentUnreachable(const QString& reason)
{
    if (FOpen.stage != TOpenStage::Loading)
        return;
    FOpen.stage = TOpenStage::None;
    // The status line then tells the connection is lost.
    Prompt().ShowMessage(WithReason(QStringLiteral("An Error occured: unable to open given IIIF manifest ") + FOpen.url, reason));
    TabControlDefault->setCurrentWidget(TabItemDLBnews);
    NoInternetConnection(true);
    HideSideMenu();
    EndOpenCommand();
}

void TMainForm::OnDocumentStarted()
{
    // The address answered: the previous document goes.
    GalleryPage->ShowGrid(false);
    ProgresStatus(QStringLiteral("Loading ..."));
    StopThumbnailLoader();
    ClearDirtyData();
    Edit_DocUrl->setText(FOpen.url);
    // The viewer no longer shows the previous document's image.
    FullImagePage->ClearPicture();
    FOpen.repository = FOpen.url.contains(QLatin1String(RepositoryCollectionPrefix))
                       || FOpen.url.contains(QLatin1String(RepositoryImagePrefix));
    ButtonDocOpen->setEnabled(false);
}

void TMainForm::OnDocumentOpened()
{
    // The descriptions are known; the metadata panes are filled once picture 0 shows.
    if (FOpen.repository)
        ProgresStatus(QStringLiteral("Manifest from: ") + QLatin1String(RepositoryPublicSite));
}

void TMainForm::OnRowsReady(int first, int count)
{
    if (!FOpen.galleryBuilt && Document->PictureCount() > 0) {
        BuildOpenedGallery();
        return;
    }
    // Rows written while the gallery shows them: their cells change from
    // placeholders, and their thumbnails join the page's pass.
    GalleryPage->RowsReady(first, count);
}

void TMainForm::BuildOpenedGallery()
{
    FOpen.galleryBuilt = true;
    ProcessGallery();
    new QListWidgetItem(FOpen.url, ListBoxDocHist);
    TabControlDefault->setCurrentWidget(TabItemDocument);
    GalleryPage->ResetGoTo();
    FullImageNew->BeginUpdate();
    FOpen.viewerSuspended = true;
    ReCounGallerySize();
    FOpen.waitingForPicture0 = true;
    ShowFullImage(0, ScreenSize(), FOpen.generation);
}

void TMainForm::OnPicture0Shown()
{
    FOpen.waitingForPicture0 = false;
    DocumentPage->SetFitPending(true);
    ProgresStatus(Document->Filling() ? ProgressText() : QString());
    FitFullImage();
    FullImageNew->viewport()->update();
    if (FOpen.viewerSuspended) {
        FOpen.viewerSuspended = false;
        FullImageNew->EndUpdate();
    }
    DocumentPage->ShowMetadata();
    UpdateContentsAfterOpen();
    wwMemoEdit_JSONView->Reset();
    ShowLoader(false);
    FitFullImage();
    GalleryPage->ShowGrid(true);
    SetPressedMenuButtons(isUserLoged ? SpeedButtonColection : SpeedButtonBrowser, true);
    if (Document->Filling()) {
        FOpen.stage = TOpenStage::Filling;
        EndOpenCommand();
        ApplyOpenRule();
        ApplyCollectionRule();
    } else {
        FinishFill();
    }
}

QString TMainForm::ProgressText() const
{
    return QStringLiteral("Canvas analysing: %1 of %2").arg(Document->canvasProgressCount()).arg(Document->manifestCanvasCount());
}

void TMainForm::OnLoadingImagesFromManifest()
{
    if (FOpen.stage == TOpenStage::None || FOpen.repository)
        return;
    Label_statusBar->setText(ProgressText());
}

void TMainForm::OnDocumentLoaded()
{
    if (FOpen.stage == TOpenStage::Filling) {
        FinishFill();
        return;
    }
    // Loaded before picture 0 arrived: the open ends when it does.
}

void TMainForm::FinishFill()
{
    const bool command = FOpen.stage != TOpenStage::Filling; // the command still waits for its end
    FOpen.stage = TOpenStage::None;
    ApplyOpenRule();
    if (Document->PictureCount() > 0 && Document->Picture(Document->PictureCount() - 1).IsThumb) {
        AppendValidatorLine(QStringLiteral("INFO: Will use detected thumbnails."));
        ProgresStatus(QStringLiteral("INFO: Will use detected thumbnails."));
    } else if (!FOpen.repository) {
        ProgresStatus(FullImagePage->PictureProblem()); // empty when the picture shows
    }
    ApplyCollectionRule();
    if (command)
        EndOpenCommand();
    emit openFinished();
}

void TMainForm::OnDocumentFailed(const TLoadFailure& failure)
{
    if (FOpen.stage != TOpenStage::Loading && FOpen.stage != TOpenStage::Filling)
        return;
    if (!failure.envelopeMessage.isNull())
        Prompt().ShowMessage(failure.envelopeMessage);
    if (failure.plain) {
        AppendValidatorLine(failure.message);
        Prompt().Notify(failure.message);
    } else {
        const QString message = QStringLiteral("An Error occured: unable to open service JSON ");
        AppendValidatorLine(message + failure.message);
        Prompt().Notify(WithReason(message, failure.message));
    }
    AbandonOpen(false, NotOpened(failure.message.section(QLatin1Char('\n'), 0, 0)));
}

void TMainForm::OnDocumentCancelled()
{
    if (FOpen.stage != TOpenStage::Loading && FOpen.stage != TOpenStage::Filling)
        return;
    AbandonOpen(true);
}

void TMainForm::CancelOpen()
{
    if (FOpen.stage == TOpenStage::None)
        return;
    if (FOpen.stage == TOpenStage::Filling) {
        // The pictures already shown are the user's: only the rest is given up.
        StopFill();
        return;
    }
    CancelForeground();
    if (FOpen.stage == TOpenStage::Validating) {
        Document->CancelOpen();
        FOpen.stage = TOpenStage::None;
        ShowCancelled();
        EndOpenCommand();
        return;
    }
    Document->CancelOpen();
    AbandonOpen(true);
}

void TMainForm::StopFill()
{
    Document->StopFill();
    FOpen.stage = TOpenStage::None;
    // The cells of the rows not read say so; the address stays, to open them all again.
    GalleryPage->FillStopped();
    ApplyOpenRule();
    ApplyCollectionRule();
    ProgresStatus(QStringLiteral("Stopped: %1 of %2 pictures read.").arg(Document->PictureCount()).arg(Document->CanvasCount()));
    emit openFinished();
}

void TMainForm::AbandonOpen(bool cancelled, const QString& outcome)
{
    const bool started = Document->HasManifest() || FOpen.galleryBuilt || !Document->currentDocumentUrl().isEmpty();
    if (FOpen.viewerSuspended) {
        FOpen.viewerSuspended = false;
        FullImageNew->EndUpdate();
    }
    if (cancelled && !started && Document->currentDocumentUrl() != FOpen.url) {
        // Nothing of the new document was taken yet: the open one stays.
        Document->CancelOpen();
        isDocumentOpen = FOpen.wasOpen;
        FOpen.stage = TOpenStage::None;
        ShowCancelled();
        EndOpenCommand();
        return;
    }
    FOpen.stage = TOpenStage::None;
    // Nothing of the half-read document stays.
    if (FOpen.galleryBuilt && ListBoxDocHist->count() > 0)
        delete ListBoxDocHist->takeItem(ListBoxDocHist->count() - 1);
    // An entry of a collection that fails leaves the collection's list to choose another.
    if (!FOpen.viaContents) {
        FContentsTrail.clear();
        DocumentPage->HideContents();
    }
    DiscardDocument();
    SpeedButtonBrowser->hide();
    SpeedButtonNews->setEnabled(true);
    Label_statusBar->setText(outcome);
    ShowLoader(false);
    ResetFolianne(isUserLoged);
    if (cancelled)
        ShowCancelled();
    EndOpenCommand();
    emit openFinished();
}

void TMainForm::EndOpenCommand()
{
    // The end of the address bar's command (also when a step failed).
    const bool fromAddressBar = std::exchange(FOpen.fromAddressBar, false);
    if (std::exchange(FOpen.fromCollection, false) && FOpen.validated && !isUserLoged)
        SetButtonsBrowserOnly();
    if (fromAddressBar && isDocumentOpen) {
        if (isUserLoged) {
            SpeedButtonColection->setChecked(true);
        } else {
            SetButtonsBrowserOnly();
            SpeedButtonBrowserClick();
            SpeedButtonBrowser->setChecked(true);
        }
    }
    if (fromAddressBar) {
        ListViewCollection->clearSelection();
        ListViewCollection->setCurrentRow(-1);
    }
    FOpen.waitingForPicture0 = false;
    ShowLoader(false);
    FitFullImage();
    SpeedButtonValidMsgs->setEnabled(SpeedButtonColection->isChecked() || SpeedButtonBrowser->isChecked());
    emit openCommandEnded();
}

void TMainForm::DiscardDocument()
{
    StopThumbnailLoader();
    Document->Close();
    GalleryPage->Reset();
    FullImagePage->Clear();
    if (ImageApiPage)
        ImageApiPage->Cancel();
    DocumentPage->SetFitPending(false);
    DocumentPage->ClearMetadata();
    wwMemoEdit_JSONView->Reset();
    isDocumentOpen = false;
    DocumentPage->ShowDocumentTabs(false);
}

void TMainForm::ListboxOpenDoc(QListWidget* Sender)
{
    if (!Sender || !Sender->currentItem() || FOpen.stage != TOpenStage::None)
        return;
    FOpen = TOpenState();
    FOpen.generation = ForegroundGeneration();
    OpenDocument(Sender->currentItem()->text(), FOpen.generation);
}

void TMainForm::ClearDirtyData() { Document->ClearDirtyData(); }

void TMainForm::ConnectDocument()
{
    connect(Document, &TDocument::validated, this, &TMainForm::OnValidated);
    connect(Document, &TDocument::unreachable, this, &TMainForm::OnDocumentUnreachable);
    connect(Document, &TDocument::started, this, &TMainForm::OnDocumentStarted);
    connect(Document, &TDocument::opened, this, &TMainForm::OnDocumentOpened);
    connect(Document, &TDocument::rowsReady, this, &TMainForm::OnRowsReady);
    connect(Document, &TDocument::progress, this, &TMainForm::OnLoadingImagesFromManifest);
    connect(Document, &TDocument::loaded, this, &TMainForm::OnDocumentLoaded);
    connect(Document, &TDocument::failed, this, &TMainForm::OnDocumentFailed);
    connect(Document, &TDocument::cancelled, this, &TMainForm::OnDocumentCancelled);
    ConnectContents();
    // The gallery and full-image pages follow the thumbnails and the current picture themselves.
}

void TMainForm::ProcessGallery()
{
    ProgresStatus(QStringLiteral("Processing gallery: "));
    GalleryPage->BuildFor(Document->CanvasCount());
    isDocumentOpen = true;
    DocumentPage->ShowDocumentTabs(true);
    DocumentPage->RestoreLastTab();
}
