// Documents dropped on the window or given on the command line: what was
// handed over is read as something to open (iiif/OpenTarget.h) and opened
// through the address bar, as if typed there.
#include "app/MainForm.h"
#include "iiif/OpenTarget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

// What a drop carries as text to open: its first address (a file as its
// path), else its plain text.
QString DroppedText(const QMimeData* mime)
{
    if (!mime)
        return QString();
    if (mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            if (url.isEmpty())
                continue;
            return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
        }
    }
    return mime->hasText() ? mime->text() : QString();
}

} // namespace

bool TMainForm::AcceptDropsFromStart()
{
    setAcceptDrops(true);
    return true;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Refused while an open is under way, as a second open is.
    const QMimeData* mime = event->mimeData();
    if (FOpening->Stage() == TOpenStage::None && mime && (mime->hasUrls() || mime->hasText()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event)
{
    if (FOpening->Stage() == TOpenStage::None)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    const QString text = DroppedText(event->mimeData());
    if (FOpening->Stage() != TOpenStage::None || text.trimmed().isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The open starts once the drop has been handed back to the program it
    // came from (whatever the open tells the user comes after).
    QTimer::singleShot(0, this, [this, text] { OpenDropped(text); });
}

bool TMainForm::OpenDropped(const QString& text)
{
    if (FOpening->Stage() != TOpenStage::None)
        return false;
    const TOpenTarget target = OpenTargetFrom(text);
    if (!target.error.isEmpty()) {
        Prompt().Notify(target.error);
        return false;
    }
    // The canvas is shown when the open has ended: picture 0 first, as always.
    connect(FOpening, &TOpenController::commandEnded, this, &TMainForm::ShowDroppedCanvas, Qt::UniqueConnection);
    connect(FOpening, &TOpenController::finished, this, &TMainForm::ShowDroppedCanvas, Qt::UniqueConnection);
    FDropManifest = target.manifestUrl;
    FDropCanvas = target.canvasId;
    Edit_DocUrl->setText(target.manifestUrl);
    ButtonDocOpenClick();
    // The document named is the one open: nothing was loaded, the canvas is shown now.
    if (FOpening->Stage() == TOpenStage::None)
        ShowDroppedCanvas();
    return true;
}

void TMainForm::ShowDroppedCanvas()
{
    // Pictures still filling in: the canvas may be among those to come.
    if (FOpening->Stage() != TOpenStage::None)
        return;
    const QString canvas = std::exchange(FDropCanvas, QString());
    const QString manifest = std::exchange(FDropManifest, QString());
    if (canvas.isEmpty() || !isDocumentOpen || FDocument->currentDocumentUrl() != manifest)
        return;
    for (int i = 0; i < FDocument->PictureCount(); ++i) {
        if (FDocument->Picture(i).CanvasId == canvas) {
            if (i != FDocument->CurrentPictureIndex())
                ShowFullImage(i, ScreenSize());
            return;
        }
    }
    ProgresStatus(QStringLiteral("The canvas is not in the document: %1").arg(canvas));
}

void TMainForm::OpenOnStart(const QString& text)
{
    // Once the start-up has ended, from the event loop: the open never runs
    // inside the call. A start-up that ended the program opens nothing.
    const auto open = [this, text] {
        if (!StartupDone() || FStartupCancelled || FTerminating || FClosing || !isVisible())
            return;
        OpenDropped(text);
    };
    if (StartupDone())
        QTimer::singleShot(0, this, open);
    else
        connect(this, &TMainForm::startupEnded, this, open, Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}
