#include "document/TileLoader.h"

#include "document/PictureDecode.h"
#include "iiif/Http.h"
#include "iiif/Transfer.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <algorithm>

namespace {

// A tile decodes to about the size asked for. A server may round differently
// or ignore the size: a tile somewhat larger is decoded at the size asked
// (TileSlack), a picture many times larger is refused before its pixels are
// allocated (small compressed bytes can describe a huge picture).
bool PlausibleSize(const QSize& got, const QSize& asked)
{
    if (got.isEmpty())
        return false;
    const int maxW = std::max(asked.width(), 1) * 4 + 16;
    const int maxH = std::max(asked.height(), 1) * 4 + 16;
    return got.width() <= std::min(maxW, 8192) && got.height() <= std::min(maxH, 8192);
}

// A tile answered larger than this many times the size asked is decoded at the
// size asked: the cache counts what it keeps, not what the server sent.
constexpr double TileSlack = 1.25;

// On a pool thread: the tile's pixels, or a problem.
QImage DecodeTile(const QByteArray& bytes, const QSize& asked, QString& problem)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && !PlausibleSize(size, asked)) {
        problem = QStringLiteral("the tile is %1 x %2 pixels, not about %3 x %4")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(asked.width())
                      .arg(asked.height());
        return {};
    }
    picturedecode::TDecoded decoded = picturedecode::Decode(bytes, asked, TileSlack);
    QImage image = std::move(decoded.image);
    if (image.isNull()) {
        problem = decoded.problem == picturedecode::NotAPicture() ? QStringLiteral("the answer is not a picture")
                                                                   : QStringLiteral("the tile is ") + decoded.problem;
        return {};
    }
    // The formats the painter draws fastest.
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format)
        image.convertTo(format);
    return image;
}

qint64 CostOf(const QImage& image) { return qint64(image.width()) * image.height() * 4; }

} // namespace

TTileLoader::TTileLoader(QObject* parent, qint64 cacheBytes)
    : QObject(parent)
    , FCapacity(std::max<qint64>(cacheBytes, 0))
{
    qRegisterMetaType<TTileRequest>();
    qRegisterMetaType<TImageInfo>();
}

TTileLoader::~TTileLoader()
{
    // The decodes under way are dropped with FWork.
    AbortAll();
}

void TTileLoader::SetImage(const TImageInfo& info)
{
    Reset();
    FServiceId.clear();
    FInfo = info;
}

void TTileLoader::Reset()
{
    AbortAll();
    FWork.Cancel(); // decodes and reads under way are dropped
    ++FGeneration;
    FInfo = TImageInfo{};
    FInfoReading = false;
    FWanted.clear();
    FWantedUrls.clear();
    FFailed.clear();
    FDecodingUrls.clear();
    FDecoding = 0;
    FCache.clear();
    FUse.clear();
    FCacheBytes = 0;
}

void TTileLoader::Clear() { SetImage(TImageInfo{}); }

void TTileLoader::FetchImage(const QString& serviceId)
{
    if (serviceId.isEmpty()) {
        Clear();
        return;
    }
    if (serviceId == FServiceId && (HasImage() || FInfoTransfer || FInfoReading))
        return;
    Reset();
    FServiceId = serviceId;
    const quint64 generation = FGeneration;
    TTransferOptions options{TTransferKind::InfoDoc};
    // Not the user's foreground operation: its Cancel leaves the deep zoom alone.
    options.cancelGeneration = NotCancellable;
    QString problem;
    FInfoTransfer = StartGet(serviceId + QStringLiteral("/info.json"), options, problem);
    if (!FInfoTransfer) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, serviceId, problem] {
                if (generation == FGeneration)
                    emit imageFailed(serviceId, problem);
            },
            Qt::QueuedConnection);
        return;
    }
    connect(FInfoTransfer.get(), &TTransfer::finished, this, [this, generation] { InfoDownloaded(generation); });
}

void TTileLoader::InfoDownloaded(quint64 generation)
{
    TTransfer* transfer = FInfoTransfer.release();
    if (!transfer)
        return;
    // In the middle of its signal: it goes once that is over.
    transfer->deleteLater();
    if (generation != FGeneration)
        return;
    if (!transfer->Answered() || transfer->Status() != 200) {
        const QString reason = transfer->Answered()
            ? QStringLiteral("HTTP %1 %2").arg(transfer->Status()).arg(transfer->ReasonPhrase()).trimmed()
            : transfer->FailureReason();
        emit imageFailed(FServiceId, reason);
        return;
    }
    FInfoReading = true;
    struct TRead {
        TImageInfo info;
        QString problem;
    };
    FWork.Run(
        [bytes = transfer->TakeBody(), serviceId = FServiceId] {
            TRead read;
            if (!ReadImageInfo(bytes, read.info, &read.problem)) {
                if (read.problem.isEmpty())
                    read.problem = QStringLiteral("the information document is unusable");
            } else if (read.info.width <= 0 || read.info.height <= 0) {
                read.problem = QStringLiteral("the information document gives no size");
            } else if (read.info.id.isEmpty()) {
                // An Image API 1.0 document: its image is at the address asked.
                read.info.id = serviceId;
                while (read.info.id.endsWith(QLatin1Char('/')))
                    read.info.id.chop(1);
            }
            return read;
        },
        [this, generation](const TRead& read) { InfoRead(generation, read.info, read.problem); });
}

void TTileLoader::InfoRead(quint64 generation, const TImageInfo& info, const QString& problem)
{
    if (generation != FGeneration)
        return;
    FInfoReading = false;
    if (!problem.isEmpty()) {
        emit imageFailed(FServiceId, problem);
        return;
    }
    // Nothing of another image is left to drop: the fetch started with an empty loader.
    FInfo = info;
    emit imageReady(info);
}

void TTileLoader::Want(const QVector<TTileRequest>& tiles)
{
    FWanted = tiles;
    FWantedUrls.clear();
    for (const TTileRequest& tile : tiles)
        FWantedUrls.insert(tile.url);
    // A tile named again may be tried again.
    FFailed.clear();
    // Downloads no longer needed end now: their connections serve the new tiles.
    std::vector<TTransfer*> unwanted;
    for (const auto& entry : FActive) {
        if (!FWantedUrls.contains(entry.second.url))
            unwanted.push_back(entry.first);
    }
    for (TTransfer* transfer : unwanted)
        Abort(transfer);
    SchedulePump();
}

const QImage* TTileLoader::Tile(const QString& url)
{
    const auto it = FCache.find(url);
    if (it == FCache.end())
        return nullptr;
    FUse.splice(FUse.begin(), FUse, it->second.use);
    return &it->second.image;
}

QVector<TTileRequest> TTileLoader::CachedTiles() const
{
    QVector<TTileRequest> tiles;
    tiles.reserve(int(FCache.size()));
    for (const QString& url : FUse)
        tiles.append(FCache.at(url).tile);
    return tiles;
}

bool TTileLoader::AllWantedCached() const
{
    return std::all_of(FWanted.cbegin(), FWanted.cend(),
                       [this](const TTileRequest& tile) { return FCache.count(tile.url) != 0; });
}

void TTileLoader::ResetCounters()
{
    FStarted = 0;
    FAborted = 0;
    FFailedCount = 0;
    FPeak = InFlight();
}

void TTileLoader::SchedulePump()
{
    if (FPumpQueued)
        return;
    FPumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FPumpQueued = false;
            Pump();
        },
        Qt::QueuedConnection);
}

void TTileLoader::Pump()
{
    const quint64 generation = FGeneration;
    for (const TTileRequest& tile : FWanted) {
        if (int(FActive.size()) >= MaxInFlight)
            return;
        if (FCache.count(tile.url) != 0 || FActiveByUrl.contains(tile.url) || FDecodingUrls.contains(tile.url)
            || FFailed.contains(tile.url))
            continue;
        TTransferOptions options{TTransferKind::Image};
        // Tiles are not the user's foreground operation: its Cancel leaves them alone.
        options.cancelGeneration = NotCancellable;
        QString problem;
        std::unique_ptr<TTransfer> started = StartGet(tile.url, options, problem);
        if (!started) {
            // Reported from the event loop: a slot may call Want again.
            FFailed.insert(tile.url);
            ++FFailedCount;
            QMetaObject::invokeMethod(
                this,
                [this, tile, problem, generation] {
                    if (generation == FGeneration)
                        emit tileFailed(tile, problem);
                },
                Qt::QueuedConnection);
            continue;
        }
        TTransfer* transfer = started.release();
        FActive.emplace(transfer, tile);
        FActiveByUrl.insert(tile.url, transfer);
        ++FStarted;
        FPeak = std::max(FPeak, int(FActive.size()));
        connect(transfer, &TTransfer::finished, this,
                [this, transfer, tile, generation] { Downloaded(transfer, tile, generation); });
    }
}

void TTileLoader::Downloaded(TTransfer* transfer, const TTileRequest& tile, quint64 generation)
{
    FActive.erase(transfer);
    FActiveByUrl.remove(tile.url);
    // The transfer is in the middle of its signal: it goes once that is over.
    transfer->deleteLater();
    if (generation != FGeneration)
        return;
    if (transfer->Answered() && transfer->Status() == 200) {
        ++FDecoding;
        FDecodingUrls.insert(tile.url);
        struct TDecodedTile {
            QImage image;
            QString problem;
        };
        FWork.Run(
            [tile, bytes = transfer->TakeBody()] {
                TDecodedTile decoded;
                decoded.image = DecodeTile(bytes, tile.size, decoded.problem);
                return decoded;
            },
            [this, generation, tile](const TDecodedTile& decoded) { Decoded(generation, tile, decoded.image, decoded.problem); });
    } else if (transfer->Answered()) {
        Fail(tile, QStringLiteral("HTTP %1 %2").arg(transfer->Status()).arg(transfer->ReasonPhrase()).trimmed());
    } else {
        Fail(tile, transfer->FailureReason());
    }
    if (generation == FGeneration)
        SchedulePump();
}

void TTileLoader::Decoded(quint64 generation, const TTileRequest& tile, const QImage& image, const QString& problem)
{
    if (generation != FGeneration)
        return;
    --FDecoding;
    FDecodingUrls.remove(tile.url);
    if (image.isNull()) {
        Fail(tile, problem);
        SchedulePump();
        return;
    }
    Insert(tile, image);
    emit tileReady(tile);
    if (generation == FGeneration && FWantedUrls.contains(tile.url) && AllWantedCached())
        emit wantedComplete();
}

void TTileLoader::Fail(const TTileRequest& tile, const QString& reason)
{
    FFailed.insert(tile.url);
    ++FFailedCount;
    emit tileFailed(tile, reason);
}

void TTileLoader::Insert(const TTileRequest& tile, const QImage& image)
{
    const auto old = FCache.find(tile.url);
    if (old != FCache.end()) {
        FCacheBytes -= CostOf(old->second.image);
        FUse.erase(old->second.use);
        FCache.erase(old);
    }
    FUse.push_front(tile.url);
    FCache.emplace(tile.url, TEntry{tile, image, FUse.begin()});
    FCacheBytes += CostOf(image);
    // The least recently used go first; a tile larger than the whole budget does not stay.
    while (FCacheBytes > FCapacity && !FUse.empty()) {
        const auto victim = FCache.find(FUse.back());
        FCacheBytes -= CostOf(victim->second.image);
        FCache.erase(victim);
        FUse.pop_back();
    }
}

void TTileLoader::AbortAll()
{
    if (FInfoTransfer) {
        std::unique_ptr<TTransfer> info = std::move(FInfoTransfer);
        info->disconnect(this);
        info->Fail(transfertext::Cancelled(), true);
    }
    // Taken out first: aborting may run code that looks at the list.
    std::unordered_map<TTransfer*, TTileRequest> active;
    active.swap(FActive);
    FActiveByUrl.clear();
    for (const auto& entry : active) {
        TTransfer* transfer = entry.first;
        transfer->disconnect(this);
        transfer->Fail(transfertext::Cancelled(), true);
        delete transfer;
        ++FAborted;
    }
}

void TTileLoader::Abort(TTransfer* transfer)
{
    const auto it = FActive.find(transfer);
    if (it == FActive.end())
        return;
    FActiveByUrl.remove(it->second.url);
    FActive.erase(it);
    transfer->disconnect(this);
    // Aborts the exchange, which closes its connection to the server.
    transfer->Fail(transfertext::Cancelled(), true);
    delete transfer;
    ++FAborted;
}
