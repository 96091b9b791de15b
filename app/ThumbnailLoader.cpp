/*
 * Runs thumbnail passes on a pool of at most four threads. StartPass registers a pass in FPasses
 * and queues Run, which calls Walk, then removes the pass and emits PassEnded. Walk hands each
 * finished picture to FStore through a blocking call on the loader's thread, so the worker waits
 * until the picture is stored. StopAll flags every registered pass and keeps an event loop running
 * until FPasses is empty, and the destructor then waits for the pool.
 */
#include "app/ThumbnailLoader.h"

#include "app/OverlayInputGate.h"

#include "iiif/Http.h"
#include "iiif/ImageUrl.h"
#include "iiif/PictureTable.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

TThumbnailLoader::TThumbnailLoader(TDirtyDataList*& list, QImage placeholder, TStore store, QObject* parent)
    : QObject(parent)
    , FList(list)
    , FPlaceholder(std::move(placeholder))
    , FStore(std::move(store))
{
    FPool.setMaxThreadCount(4);
    FPool.setExpiryTimeout(-1); // threads (and their connections) live as long as the loader
}

TThumbnailLoader::~TThumbnailLoader()
{
    StopAll();
    FPool.waitForDone();
}

int TThumbnailLoader::RunningPasses() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return int(FPasses.size());
}

void TThumbnailLoader::StartPass(const TThumbnailPassInfo& info)
{
    auto pass = std::make_shared<TPass>();
    pass->info = info;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The pass is registered before the task is queued, so RunningPasses counts it at once and
        // StopAll can flag it even before Run starts.
        FPasses.push_back(pass);
    }
    FPool.start([this, pass] { Run(pass); });
}

void TThumbnailLoader::StopAll()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto& p : FPasses)
            p->terminate.store(true);
    }
    // Keep serving the passes' hand-offs while waiting for them to end.
    QEventLoop loop;
    QTimer poll;
    // The count is polled every 5 ms. Meanwhile a waiting worker's blocking hand-off runs inside
    // loop.exec, whereas a plain wait on this thread would never let it run.
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (RunningPasses() == 0)
            loop.quit();
    });
    while (RunningPasses() > 0) {
        poll.start(5);
        loop.exec(UserWaitFlags());
    }
}

void TThumbnailLoader::Run(const std::shared_ptr<TPass>& pass)
{
    TEnding ending = TEnding::Error;
    try {
        // A pass flagged before it starts ends as Terminated without touching the list. Any
        // exception counts as Error.
        ending = pass->terminate.load() ? TEnding::Terminated : Walk(*pass);
    } catch (...) {
        ending = TEnding::Error;
    }
    FLastEnding.store(int(ending));
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPasses.remove(pass);
    }
    emit PassEnded();
}

TThumbnailLoader::TEnding TThumbnailLoader::Walk(TPass& pass)
{
    const TThumbnailPassInfo info = pass.info;
    TDirtyDataList* list = FList;
    if (!list)
        return TEnding::EndOfList;
    // The bound is inclusive: startTop 10 and multiCount 12 visit rows 10 to 22, which is thirteen
    // rows.
    const int last = info.startTop + info.multiCount;
    for (int row = info.startTop; row <= last; ++row) {
        if (row < 0)
            continue;
        if (row >= list->Count())
            return TEnding::EndOfList;
        TDirtyData* d = (*list)[row];
        ++FVisited;
        if (!d->Dirty.load())
            continue;
        if (row >= info.recordCount)
            continue;
        const QString url = (d->thumb ? d->thumbUrl
                                      : RewriteImageUrl(d->iURL, QString(), QStringLiteral(",150"), QString(), QString(), QString()))
                                .trimmed();
        if (d->DumbImg && !d->thumb) {
            const QImage copy = FPlaceholder.copy();
            // The captured references stay valid because the blocking call returns only after
            // FStore has run.
            QMetaObject::invokeMethod(this, [&] { FStore(row, copy, info); }, Qt::BlockingQueuedConnection);
        } else {
            QByteArray body;
            QString error;
            ++FDownloads;
            // A failed download stores nothing, and the walk goes on to the next row.
            if (DownloadToStream(url, body, false, error, TTransferOptions{TTransferKind::Image})) {
                // Decoded here rather than on the user-interface thread: the
                // window only stores the finished picture.
                QImage image;
                if (!image.loadFromData(body))
                    return TEnding::Error; // bytes that are not an image end the pass
                QMetaObject::invokeMethod(this, [&] { FStore(row, image, info); }, Qt::BlockingQueuedConnection);
            }
        }
        if (pass.terminate.load())
            return TEnding::Terminated;
        // Once SetCurrentTop records another top, this pass stops after its current record.
        if (FCurrentTop.load() != info.startTop)
            return TEnding::PageChanged;
    }
    return TEnding::RangeDone;
}
