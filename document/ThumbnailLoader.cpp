#include "document/ThumbnailLoader.h"

#include "document/PictureDecode.h"
#include "iiif/Http.h"
#include "iiif/Transfer.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace {

bool IsWebUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

TThumbnailLoader::TThumbnailLoader(QImage placeholder, QObject* parent)
    : QObject(parent)
    , FPlaceholder(std::move(placeholder))
{
}

TThumbnailLoader::~TThumbnailLoader()
{
    // The decodes under way are dropped with FDecodes.
    AbortDownloads();
}

int TThumbnailLoader::RunningPasses() const { return FRunning ? 1 : 0; }

int TThumbnailLoader::Downloads() const { return FDownloads; }

int TThumbnailLoader::ActiveDownloads() const { return int(FActive.size()); }

TThumbnailLoader::TEnding TThumbnailLoader::LastEnding() const { return FLastEnding; }

void TThumbnailLoader::StartPass(QVector<TThumbnailJob> jobs)
{
    // A slot of passEnded may start a pass of its own: it is replaced too.
    while (FRunning)
        EndPass(TEnding::Replaced);
    FRunning = true;
    const quint64 pass = ++FPass;
    FJobs = std::move(jobs);
    FNext = 0;
    FDecoding = 0;
    // Nothing is handed over from within this call: a caller that pages
    // several times in a row starts no download for the pages in between.
    QMetaObject::invokeMethod(this, [this, pass] { Advance(pass); }, Qt::QueuedConnection);
}

void TThumbnailLoader::AddToPass(QVector<TThumbnailJob> jobs)
{
    if (!FRunning) {
        StartPass(std::move(jobs));
        return;
    }
    // The pass goes on with its downloads under way; the new jobs come after its own.
    FJobs += jobs;
    const quint64 pass = FPass;
    QMetaObject::invokeMethod(this, [this, pass] { Advance(pass); }, Qt::QueuedConnection);
}

void TThumbnailLoader::StopAll()
{
    if (FRunning)
        EndPass(TEnding::Stopped);
}

void TThumbnailLoader::Advance(quint64 pass)
{
    while (FRunning && pass == FPass && FNext < FJobs.size()) {
        const TThumbnailJob& job = FJobs[FNext];
        if (job.placeholder) {
            const int row = job.row;
            ++FNext;
            // Each picture gets a copy of its own.
            emit thumbnailReady(row, FPlaceholder.copy());
            continue;
        }
        if (int(FActive.size()) >= MaxDownloads)
            return;
        const int row = job.row;
        const QUrl url(job.url.trimmed());
        const QSize size = job.size.isEmpty() ? DefaultSize : job.size;
        ++FNext;
        if (!IsWebUrl(url)) {
            // Nothing to download: the thumbnail stays missing.
            emit thumbnailFailed(row, QStringLiteral("the picture has no web address"));
            continue;
        }
        TTransferOptions options{TTransferKind::Image};
        // The thumbnails are not the foreground operation: its Cancel leaves them alone.
        options.cancelGeneration = NotCancellable;
        QNetworkReply* reply = ThreadNetworkManager().get(BuildRequest(url));
        auto* transfer = new TTransfer(reply, options);
        FActive.emplace(transfer, row);
        ++FDownloads;
        connect(transfer, &TTransfer::finished, this,
                [this, transfer, row, pass, size] { Downloaded(transfer, row, pass, size); });
    }
    if (FRunning && pass == FPass && FNext >= FJobs.size() && FActive.empty() && FDecoding == 0)
        EndPass(TEnding::RangeDone);
}

void TThumbnailLoader::Downloaded(TTransfer* transfer, int row, quint64 pass, const QSize& size)
{
    FActive.erase(transfer);
    // The transfer is in the middle of its signal: it goes once that is over.
    transfer->deleteLater();
    if (!FRunning || pass != FPass)
        return;
    if (transfer->Answered() && transfer->Status() == 200) {
        ++FDecoding;
        FDecodes.Run([size, bytes = transfer->TakeBody()] { return picturedecode::Decode(bytes, size); },
                     [this, pass, row](const picturedecode::TDecoded& decoded) {
                         Decoded(pass, row, decoded.image, decoded.problem);
                     });
    } else if (transfer->Answered()) {
        Failed(pass, row, QStringLiteral("HTTP %1 %2").arg(transfer->Status()).arg(transfer->ReasonPhrase()).trimmed());
    } else {
        Failed(pass, row, transfer->FailureReason());
    }
    Advance(pass);
}

void TThumbnailLoader::Failed(quint64 pass, int row, const QString& reason)
{
    // A slot may start another pass: nothing more of this one is done then.
    if (FRunning && pass == FPass)
        emit thumbnailFailed(row, reason);
}

void TThumbnailLoader::Decoded(quint64 pass, int row, const QImage& image, const QString& problem)
{
    if (!FRunning || pass != FPass)
        return;
    --FDecoding;
    // Bytes that cannot be read fail their own row only; the pass goes on.
    if (image.isNull())
        Failed(pass, row, problem);
    else
        emit thumbnailReady(row, image);
    Advance(pass);
}

void TThumbnailLoader::EndPass(TEnding ending)
{
    FRunning = false;
    // Decodes of this pass still under way are dropped: nothing of them comes back.
    FDecodes.Cancel();
    AbortDownloads();
    FJobs.clear();
    FNext = 0;
    FDecoding = 0;
    FLastEnding = ending;
    emit passEnded();
}

void TThumbnailLoader::AbortDownloads()
{
    // Taken out first: aborting may run code that looks at the list.
    std::unordered_map<TTransfer*, int> active;
    active.swap(FActive);
    for (const auto& entry : active) {
        TTransfer* transfer = entry.first;
        transfer->disconnect(this);
        // Aborts the exchange, which closes its connection to the server.
        transfer->Fail(transfertext::Cancelled(), true);
        delete transfer;
    }
}
