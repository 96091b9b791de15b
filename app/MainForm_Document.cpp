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

void TMainForm::ButtonDocOpenClick()
{
    const bool viaContents = std::exchange(FNextOpenViaContents, false);
    const TOpenOrigin origin = std::exchange(FNextOpenOrigin, TOpenOrigin::User);
    FOpening->Open(Edit_DocUrl->text(), origin, viaContents);
}

void TMainForm::OnOpenStarted(TOpenStage stage)
{
    switch (stage) {
    case TOpenStage::Validating:
        if (FOpening->Command() == TOpenCommand::AddressBar)
            Edit_DocUrl->setText(FOpening->Url());
        LoaderLabel->setText(QStringLiteral("Validation ..."));
        ShowLoader(true);
        SetValidatorLines({});
        break;
    case TOpenStage::Loading:
        if (FOpening->Validated())
            LoaderLabel->setText(QStringLiteral("Loading ..."));
        isDocumentOpen = false;
        ShowLoader(true);
        break;
    case TOpenStage::Filling:
        // Picture 0 is shown and the command has ended: Go and Add to collection are on again.
        ApplyOpenRule();
        ApplyCollectionRule();
        break;
    case TOpenStage::None:
        break;
    }
}

void TMainForm::OnValidated(const TValidation& result)
{
    const QString url = FOpening->Url();
    switch (result.outcome) {
    case TValidation::Cancelled:
        ShowCancelled();
        break;
    case TValidation::Unreachable:
        Label_statusBar->setText(TOpenController::NotOpened(result.reason));
        ShowLoader(false);
        Prompt().ShowMessage(WithReason(QStringLiteral("An Error occured: unable to open given IIIF manifest ") + url, result.reason));
        break;
    case TValidation::DownloadFailed: {
        // A transport failure's reason, or the server's answer.
        const QString why = result.status != 0 ? QStringLiteral("HTTP %1 %2").arg(result.status).arg(result.statusText).trimmed()
                                               : result.reason;
        Label_statusBar->setText(TOpenController::NotOpened(why));
        // The server's answer, for the validator pane.
        if (result.status != 0)
            SetValidatorLines({QStringLiteral("HTTP %1 %2: %3").arg(result.status).arg(result.statusText, url)});
        Prompt().Notify(WithReason(QStringLiteral("Invalid URL."), why));
        break;
    }
    case TValidation::Raised:
        Label_statusBar->setText(TOpenController::NotOpened(result.reason.section(QLatin1Char('\n'), 0, 0)));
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
        Label_statusBar->setText(TOpenController::NotOpened(QStringLiteral("the manifest is not valid (see the validator's messages)")));
        Prompt().Notify(QStringLiteral("Manifest not valid!"));
        break;
    case TValidation::Valid:
        // The load has been asked for already (or the document is open).
        LoaderLabel->setText(QStringLiteral("Loading ..."));
        break;
    }
    // The pane's lines; a failed validation's command ends next.
    if (!result.lines.isEmpty())
        SetValidatorMessages(result.lines);
}

void TMainForm::SetValidatorLines(const QStringList& lines) { MemoValidator->SetLines(lines); }

void TMainForm::SetValidatorMessages(const TValidatorMessages& messages) { MemoValidator->SetMessages(messages); }

void TMainForm::AppendValidatorLine(const QString& line) { MemoValidator->AppendLine(line); }

QString TMainForm::ValidatorText() const { return MemoValidator->Text(); }

void TMainForm::OnDocumentUnreachable(const QString& reason)
{
    // The status line then tells the connection is lost.
    Prompt().ShowMessage(WithReason(QStringLiteral("An Error occured: unable to open given IIIF manifest ") + FOpening->Url(), reason));
    TabControlDefault->setCurrentWidget(TabItemDLBnews);
    NoInternetConnection(true);
    HideSideMenu();
}

void TMainForm::OnDocumentStarted()
{
    // The address answered: the previous document goes.
    GalleryPage->ShowGrid(false);
    ProgresStatus(QStringLiteral("Loading ..."));
    StopThumbnailLoader();
    FDocument->ClearDirtyData();
    Edit_DocUrl->setText(FOpening->Url());
    // The viewer no longer shows the previous document's image.
    FullImagePage->ClearPicture();
    ButtonDocOpen->setEnabled(false);
}

void TMainForm::OnDocumentOpened()
{
    // The descriptions are known; the metadata panes are filled once picture 0 shows.
    if (FOpening->Repository())
        ProgresStatus(QStringLiteral("Manifest from: ") + QLatin1String(RepositoryPublicSite));
}

void TMainForm::OnRowsReady(int first, int count)
{
    // Rows written while the gallery shows them: their cells change from
    // placeholders, and their thumbnails join the page's pass.
    GalleryPage->RowsReady(first, count);
}

void TMainForm::BuildOpenedGallery()
{
    ProcessGallery();
    new QListWidgetItem(FOpening->Url(), ListBoxDocHist);
    TabControlDefault->setCurrentWidget(TabItemDocument);
    GalleryPage->ResetGoTo();
    FullImageNew->BeginUpdate();
    FOpenView.viewerSuspended = true;
    ReCounGallerySize();
    FOpenView.waitingForPicture0 = true;
    ShowFullImage(0, ScreenSize(), FOpening->Generation());
}

void TMainForm::OnPicture0Shown()
{
    FOpenView.waitingForPicture0 = false;
    DocumentPage->SetFitPending(true);
    ProgresStatus(FDocument->Filling() ? ProgressText() : QString());
    FitFullImage();
    FullImageNew->viewport()->update();
    EndViewerSuspension();
    DocumentPage->ShowMetadata();
    UpdateContentsAfterOpen();
    wwMemoEdit_JSONView->Reset();
    ShowLoader(false);
    FitFullImage();
    GalleryPage->ShowGrid(true);
    SetPressedMenuButtons(isUserLoged ? SpeedButtonColection : SpeedButtonBrowser, true);
    // The command ends here; the open too when every row is in.
    FOpening->PictureShown();
}

void TMainForm::EndViewerSuspension()
{
    if (FOpenView.viewerSuspended) {
        FOpenView.viewerSuspended = false;
        FullImageNew->EndUpdate();
    }
}

QString TMainForm::ProgressText() const
{
    return QStringLiteral("Canvas analysing: %1 of %2").arg(FDocument->canvasProgressCount()).arg(FDocument->manifestCanvasCount());
}

void TMainForm::OnLoadingImagesFromManifest()
{
    if (FOpening->Repository())
        return;
    Label_statusBar->setText(ProgressText());
}

void TMainForm::OnDocumentLoaded()
{
    ApplyOpenRule();
    if (FDocument->PictureCount() > 0 && FDocument->Picture(FDocument->PictureCount() - 1).IsThumb) {
        AppendValidatorLine(QStringLiteral("INFO: Will use detected thumbnails."));
        ProgresStatus(QStringLiteral("INFO: Will use detected thumbnails."));
    } else if (!FOpening->Repository()) {
        ProgresStatus(FullImagePage->PictureProblem()); // empty when the picture shows
    }
    ApplyCollectionRule();
}

void TMainForm::OnDocumentFailed(const TLoadFailure& failure)
{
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
}

void TMainForm::OnOpenCancelled(bool kept)
{
    if (kept) {
        // Nothing of the new document was taken: the open one stays.
        EndViewerSuspension();
        isDocumentOpen = FOpening->WasOpen();
    }
    ShowCancelled();
}

void TMainForm::OnFillStopped()
{
    // The cells of the rows not read say so; the address stays, to open them all again.
    GalleryPage->FillStopped();
    ApplyOpenRule();
    ApplyCollectionRule();
    ProgresStatus(QStringLiteral("Stopped: %1 of %2 pictures read.").arg(FDocument->PictureCount()).arg(FDocument->CanvasCount()));
}

void TMainForm::OnDocumentDiscarded(const QString& outcome)
{
    EndViewerSuspension();
    // Nothing of the half-read document stays.
    if (FOpening->RowsShown() && ListBoxDocHist->count() > 0)
        delete ListBoxDocHist->takeItem(ListBoxDocHist->count() - 1);
    // An entry of a collection that fails leaves the collection's list to choose another.
    if (!FOpening->ViaContents()) {
        FContentsTrail.clear();
        DocumentPage->HideContents();
    }
    DiscardDocument();
    SpeedButtonBrowser->hide();
    SpeedButtonNews->setEnabled(true);
    Label_statusBar->setText(outcome);
    ShowLoader(false);
    ResetFolianne(isUserLoged);
}

void TMainForm::EndOpenCommand(TOpenCommand command)
{
    // The end of the address bar's command (also when a step failed).
    const bool fromAddressBar = command == TOpenCommand::AddressBar;
    if (command == TOpenCommand::Collection && FOpening->Validated() && !isUserLoged)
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
    FOpenView.waitingForPicture0 = false;
    ShowLoader(false);
    FitFullImage();
    // The window holds no more: Go and Add to collection follow the address bar again.
    ApplyOpenRule();
    ApplyCollectionRule();
    // The validator's messages stay at hand while its pane is shown (an invalid manifest).
    SpeedButtonValidMsgs->setEnabled(SpeedButtonColection->isChecked() || SpeedButtonBrowser->isChecked() || !MemoValidator->isHidden());
}

void TMainForm::DiscardDocument()
{
    StopThumbnailLoader();
    FDocument->Close();
    GalleryPage->Reset();
    FullImagePage->Clear();
    if (ImageApiPage)
        ImageApiPage->Cancel();
    DocumentPage->SetFitPending(false);
    DocumentPage->ClearMetadata();
    wwMemoEdit_JSONView->Reset();
    isDocumentOpen = false;
    DocumentPage->ShowDocumentTabs(false);
    UpdateWindowTitle();
}

void TMainForm::UpdateWindowTitle()
{
    const QString program = QStringLiteral("Folianne ") + QString::fromLatin1(VersionCaption);
    const QString label = isDocumentOpen ? FDocument->Info()._label.simplified() : QString();
    setWindowTitle(label.isEmpty() ? program : label + QStringLiteral(" \u2014 ") + program);
}

void TMainForm::ConnectDocument()
{
    // The window's own steps run first: whoever else follows the open sees the window as it is then.
    connect(FOpening, &TOpenController::started, this, &TMainForm::OnOpenStarted);
    connect(FOpening, &TOpenController::validated, this, &TMainForm::OnValidated);
    connect(FOpening, &TOpenController::unreachable, this, &TMainForm::OnDocumentUnreachable);
    connect(FOpening, &TOpenController::documentStarted, this, &TMainForm::OnDocumentStarted);
    connect(FOpening, &TOpenController::documentOpened, this, &TMainForm::OnDocumentOpened);
    connect(FOpening, &TOpenController::firstRowsReady, this, &TMainForm::BuildOpenedGallery);
    connect(FOpening, &TOpenController::rowsReady, this, &TMainForm::OnRowsReady);
    connect(FOpening, &TOpenController::progress, this, &TMainForm::OnLoadingImagesFromManifest);
    connect(FOpening, &TOpenController::loaded, this, &TMainForm::OnDocumentLoaded);
    connect(FOpening, &TOpenController::failed, this, &TMainForm::OnDocumentFailed);
    connect(FOpening, &TOpenController::discarded, this, &TMainForm::OnDocumentDiscarded);
    connect(FOpening, &TOpenController::cancelled, this, &TMainForm::OnOpenCancelled);
    connect(FOpening, &TOpenController::fillStopped, this, &TMainForm::OnFillStopped);
    // A page shown without its picture says why in the validator's pane.
    connect(FDocument, &TDocument::canvasMissing, this, [this](int index, const QString& reason) {
        AppendValidatorLine(MessageLine(MissingPictureWarning(index, reason)));
    });
    connect(FOpening, &TOpenController::commandEnded, this, &TMainForm::EndOpenCommand);
    // Another language reads the label again.
    connect(FDocument, &TDocument::textsChanged, this, &TMainForm::UpdateWindowTitle);
    ConnectContents();
    // The gallery and full-image pages follow the thumbnails and the current picture themselves.
}

void TMainForm::ProcessGallery()
{
    ProgresStatus(QStringLiteral("Processing gallery: "));
    GalleryPage->BuildFor(FDocument->CanvasCount());
    isDocumentOpen = true;
    UpdateWindowTitle();
    DocumentPage->ShowDocumentTabs(true);
    DocumentPage->RestoreLastTab();
}
