#include "iiif/InfoDocFetcher.h"

#include "iiif/Transfer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThreadPool>
#include <mutex>

namespace {

// The workers of every fetcher. Their threads end after the pool's idle
// expiry (and with them their network managers and idle connections); the
// pool itself goes with the application object.
std::mutex gPoolMutex;
QThreadPool* gPool = nullptr;

void ReleasePool()
{
    std::lock_guard<std::mutex> lock(gPoolMutex);
    if (!gPool)
        return;
    gPool->clear();
    gPool->waitForDone();
    delete gPool;
    gPool = nullptr;
}

QThreadPool& FetchPool()
{
    std::lock_guard<std::mutex> lock(gPoolMutex);
    if (!gPool) {
        gPool = new QThreadPool;
        gPool->setObjectName(QStringLiteral("InfoDocFetch"));
        gPool->setMaxThreadCount(TInfoDocFetcher::MaxConcurrent);
        qAddPostRoutine(ReleasePool);
    }
    return *gPool;
}

// Expired entries of the id index are swept once it holds this many.
constexpr qsizetype kIndexSweepSize = 256;

} // namespace

// What the fetcher shares with its queued and running fetches.
struct TInfoDocFetcher::TShared {
    std::mutex mutex;
    QObject* receiver = nullptr; // null once the fetcher is gone
};

TInfoDocFetcher::TInfoDocFetcher(TInfoDocFetch fetch)
    : FFetch(std::move(fetch))
    , FShared(std::make_shared<TShared>())
    , FReceiver(std::make_unique<QObject>())
    , FGeneration(CurrentCancelGeneration())
{
    FShared->receiver = FReceiver.get();
}

TInfoDocFetcher::~TInfoDocFetcher()
{
    {
        std::lock_guard<std::mutex> lock(FShared->mutex);
        FShared->receiver = nullptr;
    }
    // Deleting the receiver also drops results already posted to it.
    FReceiver.reset();
}

std::shared_ptr<const TInfoDoc> TInfoDocFetcher::Request(const QString& serviceId)
{
    if (auto known = FByServiceId.value(serviceId).lock())
        return known;
    if (FByServiceId.size() >= kIndexSweepSize)
        FByServiceId.removeIf([](const auto& entry) { return entry.value().expired(); });

    auto doc = std::make_shared<TInfoDoc>();
    FByServiceId.insert(serviceId, doc);
    FetchPool().start([shared = FShared, fetch = FFetch, serviceId, doc, self = this, generation = FGeneration] {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!shared->receiver)
                return; // the fill is over
        }
        QByteArray body;
        bool fetched = false;
        try {
            // A cancelled open fetches nothing more.
            const TCancelScope scope(generation);
            if (!IsCancelled(generation))
                fetched = fetch(serviceId, body);
        } catch (...) {
            fetched = false;
        }
        if (!fetched)
            body.clear();
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->receiver)
            QMetaObject::invokeMethod(
                shared->receiver, [self, doc, fetched, body] { self->Deliver(doc, fetched, body); },
                Qt::QueuedConnection);
    });
    return doc;
}

void TInfoDocFetcher::Deliver(const std::shared_ptr<TInfoDoc>& doc, bool fetched, QByteArray body)
{
    doc->done = true;
    doc->fetched = fetched;
    doc->body = std::move(body);
    if (FLoop && FAwaited == doc.get())
        FLoop->quit();
}

void TInfoDocFetcher::Wait(const TInfoDoc& doc)
{
    if (doc.done)
        return;
    QEventLoop loop;
    FLoop = &loop;
    FAwaited = &doc;
    // The loop ends when the document arrives, or when the application quits
    // (a loop started after that returns at once): then the wait is over too.
    loop.exec(UserWaitFlags());
    FLoop = nullptr;
    FAwaited = nullptr;
    if (!doc.done)
        throw ECancelled();
}
