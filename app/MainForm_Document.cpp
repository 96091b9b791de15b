// Opening a document: validate the manifest, fill the picture table, build the
// gallery, show the first picture and the metadata.
#include "app/MainForm.h"
#include "app/OverlayInputGate.h"
#include "app/ViewsArea.h"
#include "iiif/DocumentInfo.h"
#include "iiif/Http.h"
#include "iiif/PictureFill.h"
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

// Joins lines as comma-separated text, quoting a line that holds blanks,
// commas or quotes (quotes doubled).
QString JoinQuoted(const QStringList& lines)
{
    QStringList parts;
    for (const QString& line : lines) {
        if (line.contains(QLatin1Char(' ')) || line.contains(QLatin1Char(',')) || line.contains(QLatin1Char('"'))) {
            QString q = line;
            q.replace(QLatin1String("\""), QLatin1String("\"\""));
            parts << QLatin1Char('"') + q + QLatin1Char('"');
        } else {
            parts << line;
        }
    }
    return parts.join(QLatin1Char(','));
}

// The reverse of JoinQuoted.
QStringList SplitQuoted(const QString& text)
{
    QStringList lines;
    if (text.isEmpty())
        return lines;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    current += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            lines << current;
            current.clear();
        } else {
            current += c;
        }
    }
    lines << current;
    return lines;
}

// Fills a memo with lines, with markup removed over the joined text (a tag may span lines).
void SetMemoWithoutTags(QPlainTextEdit* memo, const QStringList& lines)
{
    memo->setPlainText(SplitQuoted(StripTags(JoinQuoted(lines))).join(QLatin1Char('\n')));
}

} // namespace

void TMainForm::ButtonDocOpenClick()
{
    // Validation and loading are one operation: one Cancel ends either.
    const TCancelGeneration generation = ForegroundGeneration();
    try {
        const QString typed = Edit_DocUrl->text();
        if (!typed.trimmed().isEmpty() && typed != AppState().currentDocumentUrl) {
            Edit_DocUrl->setText(typed.trimmed());
            LoaderLabel->setText(QStringLiteral("Validation ..."));
            ShowLoader(true);
            LoaderLabel->repaint();
            ProcessPendingEvents();
            MemoValidator->clear();
            QStringList lines;
            const bool valid = ValidateManifestUrl(Edit_DocUrl->text(), lines, generation);
            if (!lines.isEmpty())
                MemoValidator->setPlainText(lines.join(QLatin1Char('\n')));
            if (valid) {
                LoaderLabel->setText(QStringLiteral("Loading ..."));
                LoaderLabel->repaint();
                ProcessPendingEvents();
                OpenDocument(Edit_DocUrl->text(), generation);
                if (isDocumentOpen) {
                    if (isUserLoged) {
                        SpeedButtonColection->setChecked(true);
                    } else {
                        SetButtonsBrowserOnly();
                        SpeedButtonBrowserClick();
                        SpeedButtonBrowser->setChecked(true);
                    }
                }
                ListViewCollection->clearSelection();
                ListViewCollection->setCurrentRow(-1);
            } else {
                ShowLoader(false);
            }
            ShowLoader(false);
        }
    } catch (const std::exception& e) {
        Prompt().ShowMessage(ExceptionMessage(e));
    }
    ShowLoader(false);
    FitFullImage();
    SpeedButtonValidMsgs->setEnabled(SpeedButtonColection->isChecked() || SpeedButtonBrowser->isChecked());
}

bool TMainForm::ValidateManifestUrl(const QString& url, QStringList& lines, TCancelGeneration generation)
{
    QString error;
    if (!IsUrlReachable(url, false, error, TTransferOptions{TTransferKind::Probe, qint64(generation), true})) {
        if (IsCancelled(generation)) {
            ShowCancelled();
            return false;
        }
        Label_statusBar->setText(error); // why, beside the fixed message
        Prompt().ShowMessage(QStringLiteral("An Error occured: unable to open given IIIF manifest ") + url);
        ShowLoader(false);
        return false;
    }
    QByteArray bytes;
    if (!DownloadToStream(url, bytes, false, error, TTransferOptions{TTransferKind::Manifest, qint64(generation)})) {
        if (IsCancelled(generation)) {
            ShowCancelled();
            return false;
        }
        Label_statusBar->setText(error); // a transport failure's reason; empty for an HTTP status
        Prompt().Notify(QStringLiteral("Invalid URL."));
        return false;
    }
    // Decoded as UTF-8 once; invalid sequences are read as U+FFFD.
    QList<TValidatorErrorMsg> messages;
    int canvasCount = 0;
    const bool valid = ValidateManifest(bytes, messages, &canvasCount);
    if (valid) {
        AppState().manifestCanvasCount = canvasCount;
    } else {
        MemoValidator->show();
        SpeedButtonValidMsgs->setEnabled(true);
        Prompt().Notify(QStringLiteral("Manifest not valid!"));
    }
    for (const TValidatorErrorMsg& m : messages)
        lines << MessageLine(m);
    return valid;
}

void TMainForm::OpenDocument(const QString& url, TCancelGeneration generation)
{
    TAppState& st = AppState();
    if (url == st.currentDocumentUrl)
        return;
    const bool wasOpen = isDocumentOpen;
    isDocumentOpen = false;
    ShowLoader(true);
    QString error;
    if (!IsUrlReachable(url, false, error, TTransferOptions{TTransferKind::Probe, qint64(generation), true})) {
        if (IsCancelled(generation)) {
            // Nothing of the new document was taken yet: the open one stays.
            isDocumentOpen = wasOpen;
            ShowCancelled();
            return;
        }
        Prompt().ShowMessage(QStringLiteral("An Error occured: unable to open given IIIF manifest ") + url);
        TabControlDefault->setCurrentWidget(TabItemDLBnews);
        NoInternetConnection(true);
        HideSideMenu();
        return;
    }
    bool viewerSuspended = false;
    QListWidgetItem* historyItem = nullptr;
    try {
        lgImages->hide();
        ProgresStatus(QStringLiteral("Loading ..."));
        if (PictureLoadingInProgress)
            StopThumbnailLoader();
        // Passes of an earlier document may still run after a connection loss
        // cleared the flag: the cache is emptied only when every pass has ended.
        if (ThumbnailPassCount() > 0)
            StopThumbnailLoader();
        ClearDirtyData();
        st.currentDocumentUrl = url;
        Edit_DocUrl->setText(url);
        FullImageNew->ClearBitmap(QColor::fromRgba(0xFFFFFFFF));
        // The viewer no longer shows the previous document's image.
        st.currentImageUrl.clear();
        // The fill takes the generation current at its start: a Cancel
        // already made is not carried over to a new one.
        ThrowIfCancelled(generation);
        if (!url.contains(QLatin1String(RepositoryCollectionPrefix)) && !url.contains(QLatin1String(RepositoryImagePrefix))) {
            st.canvasProgressCount = 0;
            LoadImagesFromManifest(url, Pictures, currentIIIFJsonText, [this] { OnLoadingImagesFromManifest(); });
        } else {
            LoadImagesFromRepositoryManifest(url, Pictures, currentIIIFJsonText);
            ProgresStatus(QStringLiteral("Manifest from: ") + QLatin1String(RepositoryPublicSite));
        }
        ThrowIfCancelled(generation);
        ProcessGallery();
        historyItem = new QListWidgetItem(url, ListBoxDocHist);
        TabControlDefault->setCurrentWidget(TabItemDocument);
        SpinBox_GoToImg->setRange(1, qMax(1, lgImages->RecordCount()));
        SpinBox_GoToImg->setValue(1);
        FullImageNew->BeginUpdate();
        viewerSuspended = true;
        ReCounGallerySize();
        if (!DirtyDataList || DirtyDataList->IsEmpty())
            throw EFolianneError(QStringLiteral("The document has no pictures."));
        ShowFullImage((*DirtyDataList)[0]->resId, true, ScreenSize(), generation);
        ThrowIfCancelled(generation);
        st.pendingGalleryFit = true;
        ProgresStatus(QString());
        FitFullImage();
        FullImageNew->viewport()->update();
        FullImageNew->EndUpdate();
        viewerSuspended = false;
        const QString manifest = QString::fromUtf8(currentIIIFJsonText);
        QStringList detail;
        FillMetadataLines(manifest, &detail);
        SetMemoWithoutTags(MemoDocDetail, detail);
        QStringList basic;
        FillBasicInfoLines(manifest, &basic);
        SetMemoWithoutTags(MemoDocBaseicInfo, basic);
        wwMemoEdit_JSONView->setPlainText(manifest);
        ApplyCollectionRule();
        ShowLoader(false);
        FitFullImage();
        lgImages->ClearAll();
        lgImages->show();
        SetPressedMenuButtons(isUserLoged ? SpeedButtonColection : SpeedButtonBrowser, true);
        ShowLoader(false);
        ProcessPendingEvents();
    } catch (const std::exception& e) {
        if (viewerSuspended)
            FullImageNew->EndUpdate();
        // A Cancel, whatever form its failure took on the way, is no error to report.
        const bool cancelled = IsCancelled(generation);
        if (!cancelled) {
            const QString message = QStringLiteral("An Error occured: unable to open service JSON ");
            MemoValidator->appendPlainText(message + ExceptionMessage(e));
            Prompt().Notify(message);
        }
        // Nothing of the half-read document stays.
        delete historyItem;
        DiscardDocument();
        SpeedButtonBrowser->hide();
        SpeedButtonNews->setEnabled(true);
        Label_statusBar->clear();
        ShowLoader(false);
        ResetFolianne(isUserLoged);
        if (cancelled)
            ShowCancelled();
        ProcessPendingEvents();
    }
}

void TMainForm::DiscardDocument()
{
    TAppState& st = AppState();
    StopThumbnailLoader();
    ClearDirtyData();
    Pictures.EmptyTable();
    lgImages->ClearAll();
    lgImages->RefreshGrid();
    SpinBox_GoToImg->setRange(1, 1);
    CurrentPictureIndex = -1;
    FullImageNew->SetTag(-1);
    FullImageNew->ClearBitmap(QColor::fromRgba(0xFFFFFFFF));
    FullImgURLEditReadOnly->clear();
    LabelCurentImage->clear();
    LabelNumberFrom->clear();
    st.currentImageUrl.clear();
    st.currentDocumentUrl.clear();
    st.pendingGalleryFit = false;
    currentIIIFJsonText.clear();
    MemoDocDetail->clear();
    MemoDocBaseicInfo->clear();
    wwMemoEdit_JSONView->clear();
    isDocumentOpen = false;
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemMetadata), false);
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(GalleryTabItem), false);
}

void TMainForm::ListboxOpenDoc(QListWidget* Sender)
{
    if (!Sender || !Sender->currentItem())
        return;
    OpenDocument(Sender->currentItem()->text());
    ShowLoader(false);
}

void TMainForm::ClearDirtyData()
{
    if (DirtyDataList)
        ::ClearDirtyData(*DirtyDataList);
}

void TMainForm::OnLoadingImagesFromManifest()
{
    TAppState& st = AppState();
    ++st.canvasProgressCount;
    const QString text = QStringLiteral("Canvas analysing: %1 of %2").arg(st.canvasProgressCount).arg(st.manifestCanvasCount);
    // Every count reaches the status line; the window repaints at most every
    // 40 ms, so large documents are not slowed down by painting.
    static QElapsedTimer sinceRepaint;
    if (!sinceRepaint.isValid() || sinceRepaint.elapsed() >= 40 || st.canvasProgressCount >= st.manifestCanvasCount) {
        ProgresStatus(text);
        sinceRepaint.restart();
    } else {
        Label_statusBar->setText(text);
    }
}

void TMainForm::ProcessGallery()
{
    ProgresStatus(QStringLiteral("Processing gallery: "));
    lgImages->setEnabled(false);
    lgImages->hide();
    bool lastIsThumb = false;
    if (DirtyDataList)
        lastIsThumb = AppendDirtyData(Pictures, *DirtyDataList);
    if (lastIsThumb) {
        MemoValidator->appendPlainText(QStringLiteral("INFO: Will use detected thumbnails."));
        ProgresStatus(QStringLiteral("INFO: Will use detected thumbnails."));
    }
    lgImages->BeginUpdate();
    try {
        const TGalleryGeometry g = FirstGalleryGeometry(DirtyDataList ? DirtyDataList->Count() : 0);
        if (g.clearLayout)
            lgImages->ClearAll();
        lgImages->SetRowCount(g.rows);
        lgImages->SetColumnCount(g.columns);
        lgImages->RefreshGrid();
    } catch (...) {
        lgImages->EndUpdate();
        throw;
    }
    lgImages->EndUpdate();
    lgImages->setEnabled(true);
    lgImages->show();
    lgImages->update();
    StartThumbnailLoader();
    isDocumentOpen = true;
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(TabItemMetadata), true);
    TabControlDocDetail->setTabVisible(TabControlDocDetail->indexOf(GalleryTabItem), isDocumentOpen);
    if (AppState().lastDetailTab)
        TabControlDocDetail->setCurrentWidget(AppState().lastDetailTab);
}
