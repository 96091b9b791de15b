#pragma once
// Downloads and keeps the tiles of one image service for the deep zoom of the
// full view.
//
// The view says which tiles it needs now (Want), most important first; the
// loader downloads those it has neither in its cache nor under way, at most
// MaxInFlight at a time, and aborts the downloads of tiles the view no longer
// needs. Each tile is decoded on a pool thread (at the size asked when the
// server answered more than 1.25 times larger, refused when many times
// larger) and put in a cache that keeps the tiles used last within a byte
// budget (width x height x 4 a tile);
// tileReady tells the view to draw it. A tile that fails is reported once and
// not asked for again until a later Want names it.
//
// Everything but the decoding happens on the owner's thread, without waiting.
// SetImage (another picture) drops the tiles, downloads and decodes of the
// previous image at once; nothing of them is delivered afterwards.
#include "document/OffThread.h"
#include "iiif/TileGrid.h"

#include <QHash>
#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>
#include <list>
#include <memory>
#include <unordered_map>

class TTransfer;

class TTileLoader : public QObject {
    Q_OBJECT
public:
    // Downloads under way at the same time.
    static constexpr int MaxInFlight = 6;
    // The cache's budget: decoded tiles at 4 bytes a pixel.
    static constexpr qint64 DefaultCacheBytes = 256LL * 1024 * 1024;

    explicit TTileLoader(QObject* parent = nullptr, qint64 cacheBytes = DefaultCacheBytes);
    ~TTileLoader() override; // aborts everything at once

    // The image whose tiles come next; everything of the previous one goes
    // (cache, downloads, decodes, wanted list). Counters stay.
    void SetImage(const TImageInfo& info);
    const TImageInfo& Image() const { return FInfo; }
    // No image: the same as SetImage of an empty one (ends a fetch of FetchImage too).
    void Clear();
    // Drops the image as Clear does and fetches the information document of
    // the service (serviceId + "/info.json") without waiting; it is read on a
    // pool thread, becomes the image (SetImage) and imageReady follows, or
    // imageFailed. Nothing happens when that service's image is already set
    // or its fetch is under way.
    void FetchImage(const QString& serviceId);
    // The service of the last FetchImage (empty after SetImage or Clear).
    const QString& ServiceId() const { return FServiceId; }
    bool HasImage() const { return FInfo.width > 0 && FInfo.height > 0; }

    // The tiles needed now, in priority order. Downloads of tiles not named
    // are aborted at once; the missing ones start when control is back in the
    // event loop (several calls in one turn start only what the last wants).
    // An empty list cancels everything under way; the cache stays.
    void Want(const QVector<TTileRequest>& tiles);
    const QVector<TTileRequest>& Wanted() const { return FWanted; }

    // The decoded tile at url, or nullptr; marks it as used. The pointer is
    // good until the next tile enters the cache or the image changes.
    const QImage* Tile(const QString& url);
    bool IsCached(const QString& url) const { return FCache.count(url) != 0; }
    // The tiles in the cache, most recently used first (for drawing coarser
    // tiles under missing ones). Does not mark them as used.
    QVector<TTileRequest> CachedTiles() const;
    // True when every tile of the last Want is in the cache (also for an empty Want).
    bool AllWantedCached() const;

    // --- counters (diagnostics, tests, benchmarks) ---
    int RequestsStarted() const { return FStarted; }
    int RequestsAborted() const { return FAborted; }
    int RequestsFailed() const { return FFailedCount; }
    int InFlight() const { return int(FActive.size()); }
    int PeakInFlight() const { return FPeak; }
    int Decoding() const { return FDecoding; }
    qint64 CacheBytes() const { return FCacheBytes; }
    qint64 CacheCapacity() const { return FCapacity; }
    int CacheCount() const { return int(FCache.size()); }
    // Counters back to 0 (the peak to what is in flight now); cache and downloads stay.
    void ResetCounters();

signals:
    // The information document of FetchImage's service was read; it is now the image.
    void imageReady(const TImageInfo& info);
    // It could not be had or read (the reason as for tileFailed, or why the document is unusable).
    void imageFailed(const QString& serviceId, const QString& reason);
    // The tile is decoded and in the cache (on the owner's thread).
    void tileReady(const TTileRequest& tile);
    // The tile could not be had: "HTTP 404 Not Found", the transfer's
    // failure, or why the bytes are unusable.
    void tileFailed(const TTileRequest& tile, const QString& reason);
    // The last tile of the current Want entered the cache.
    void wantedComplete();

private:
    struct TEntry {
        TTileRequest tile;
        QImage image;
        std::list<QString>::iterator use;
    };

    void SchedulePump();
    void Pump();
    void Downloaded(TTransfer* transfer, const TTileRequest& tile, quint64 generation);
    void Decoded(quint64 generation, const TTileRequest& tile, const QImage& image, const QString& problem);
    void Fail(const TTileRequest& tile, const QString& reason);
    void Insert(const TTileRequest& tile, const QImage& image);
    void AbortAll();
    void Abort(TTransfer* transfer);
    void InfoDownloaded(quint64 generation);
    void InfoRead(quint64 generation, const TImageInfo& info, const QString& problem);
    void Reset();

    TImageInfo FInfo;
    qint64 FCapacity;
    quint64 FGeneration = 0; // of the image; transfers of another are dropped
    bool FPumpQueued = false;
    QString FServiceId;
    std::unique_ptr<TTransfer> FInfoTransfer;
    bool FInfoReading = false;

    QVector<TTileRequest> FWanted;
    QSet<QString> FWantedUrls;
    QSet<QString> FFailed;   // failed since the last Want; not asked for again before the next
    QSet<QString> FDecodingUrls;
    std::unordered_map<TTransfer*, TTileRequest> FActive;
    QHash<QString, TTransfer*> FActiveByUrl;

    std::unordered_map<QString, TEntry> FCache;
    std::list<QString> FUse; // most recently used first
    qint64 FCacheBytes = 0;

    int FStarted = 0;
    int FAborted = 0;
    int FFailedCount = 0;
    int FPeak = 0;
    int FDecoding = 0;
    // Decodes and reads of the information document; cancelled with the image.
    TOffThread FWork{this};
};

Q_DECLARE_METATYPE(TTileRequest)
Q_DECLARE_METATYPE(TImageInfo)
