#include "iiif/InfoDocWait.h"

#include "iiif/Transfer.h"

#include <QEventLoop>

namespace {

// Expired entries of the id index are swept once it holds this many.
constexpr qsizetype kIndexSweepSize = 256;

} // namespace

struct TInfoDocWaits::TAwaited {
    const TInfoDoc* doc = nullptr;
    QEventLoop* loop = nullptr;
};

TInfoDocWaits::TInfoDocWaits(TInfoDocFetcher& fetcher)
    : FFetcher(fetcher)
    , FAwaited(std::make_shared<TAwaited>())
{
}

TInfoDocWaits::~TInfoDocWaits() = default;

std::shared_ptr<const TInfoDoc> TInfoDocWaits::Request(const QString& serviceId)
{
    if (auto known = FByServiceId.value(serviceId).lock())
        return known;
    if (FByServiceId.size() >= kIndexSweepSize)
        FByServiceId.removeIf([](const auto& entry) { return entry.value().expired(); });

    auto doc = std::make_shared<TInfoDoc>();
    FByServiceId.insert(serviceId, doc);
    FFetcher.Request(serviceId, [awaited = std::weak_ptr<TAwaited>(FAwaited),
                                 weak = std::weak_ptr<TInfoDoc>(doc)](bool fetched, QByteArray body) {
        const std::shared_ptr<TInfoDoc> arrived = weak.lock();
        if (!arrived)
            return; // no longer wanted
        arrived->done = true;
        arrived->fetched = fetched;
        arrived->body = std::move(body);
        const std::shared_ptr<TAwaited> wait = awaited.lock();
        if (wait && wait->loop && wait->doc == arrived.get())
            wait->loop->quit();
    });
    return doc;
}

void TInfoDocWaits::Wait(const TInfoDoc& doc)
{
    if (doc.done)
        return;
    QEventLoop loop;
    FAwaited->loop = &loop;
    FAwaited->doc = &doc;
    // The loop ends when the document arrives, or when the application quits
    // (a loop started after that returns at once): then the wait is over too.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    FAwaited->loop = nullptr;
    FAwaited->doc = nullptr;
    if (!doc.done)
        throw ECancelled();
}
