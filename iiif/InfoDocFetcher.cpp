#include "iiif/InfoDocFetcher.h"

#include "iiif/Http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>
#include <QUrl>
#include <array>
#include <atomic>
#include <mutex>

namespace {

// --- real network ---

// Connections one network access manager opens to a server at most.
constexpr int kConnectionsPerServer = 6;
constexpr int kManagers = (TInfoDocFetcher::MaxConcurrent + kConnectionsPerServer - 1) / kConnectionsPerServer;

// The managers of a thread's fetchers, with the fetches each carries now.
// They live as long as the thread (and with them their idle connections).
struct TManagers {
    std::array<QNetworkAccessManager*, kManagers> managers{};
    std::array<int, kManagers> load{};

    ~TManagers()
    {
        for (QNetworkAccessManager* m : managers)
            delete m;
    }

    // The least busy manager (the first of equals).
    int Pick() const
    {
        int best = 0;
        for (int i = 1; i < kManagers; ++i)
            if (load[i] < load[best])
                best = i;
        return best;
    }

    QNetworkAccessManager& At(int i)
    {
        if (!managers[i])
            managers[i] = NewNetworkManager();
        return *managers[i];
    }
};

TManagers& ThreadManagers()
{
    static QThreadStorage<TManagers*> storage;
    if (!storage.hasLocalData())
        storage.setLocalData(new TManagers);
    return *storage.localData();
}

// The address of a service's document, as the Image API defines it.
QString InfoJsonUrl(const QString& serviceId)
{
    QString base = serviceId;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/info.json");
}

// Only web addresses are fetched (never files or resources of the program).
bool IsWebUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// --- injected fetch ---

// The workers of every fetcher with an injected fetch. Their threads end
// after the pool's idle expiry; the pool itself goes with the application
// object.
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

} // namespace

struct TInfoDocFetcher::TFetch {
    QString serviceId;
    quint64 serial = 0;
    std::vector<TDone> waiting;
    bool running = false;
    // Real network: the exchange under way, the manager that carries it, and
    // whether it is the second try (the bare id).
    TTransfer* transfer = nullptr;
    int manager = -1;
    bool bareId = false;
    // Injected fetch: set when the result is no longer wanted.
    std::shared_ptr<std::atomic<bool>> dropped;
};

// What the fetcher shares with the workers of its injected fetches.
struct TInfoDocFetcher::TShared {
    std::mutex mutex;
    TInfoDocFetcher* receiver = nullptr; // null once the fetcher is gone
};

TInfoDocFetcher::TInfoDocFetcher(TCancelGeneration generation, QObject* parent)
    : QObject(parent)
    , FGeneration(generation)
{
}

TInfoDocFetcher::TInfoDocFetcher(TInfoDocFetch fetch, QObject* parent)
    : QObject(parent)
    , FFetch(std::move(fetch))
    , FGeneration(CurrentCancelGeneration())
    , FShared(std::make_shared<TShared>())
{
    FShared->receiver = this;
}

TInfoDocFetcher::~TInfoDocFetcher()
{
    if (FShared) {
        std::lock_guard<std::mutex> lock(FShared->mutex);
        FShared->receiver = nullptr;
    }
    // Results already posted go with the object.
    CancelAll();
}

void TInfoDocFetcher::Request(const QString& serviceId, TDone done)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto known = FFetches.find(serviceId);
    if (known != FFetches.end()) {
        known->second->waiting.push_back(std::move(done));
        return;
    }
    auto fetch = std::make_unique<TFetch>();
    fetch->serviceId = serviceId;
    fetch->serial = ++FSerial;
    fetch->waiting.push_back(std::move(done));
    FQueue.push_back(fetch.get());
    FFetches.emplace(serviceId, std::move(fetch));
    StartQueued();
}

void TInfoDocFetcher::StartQueued()
{
    while (FRunning < MaxConcurrent && !FQueue.empty()) {
        TFetch* fetch = FQueue.front();
        FQueue.pop_front();
        fetch->running = true;
        ++FRunning;
        Start(*fetch);
    }
}

void TInfoDocFetcher::Start(TFetch& fetch)
{
    if (!FFetch) {
        TManagers& managers = ThreadManagers();
        fetch.manager = managers.Pick();
        ++managers.load[fetch.manager];
        StartTransfer(fetch, InfoJsonUrl(fetch.serviceId));
        return;
    }

    fetch.dropped = std::make_shared<std::atomic<bool>>(false);
    FetchPool().start([shared = FShared, run = FFetch, serviceId = fetch.serviceId, serial = fetch.serial,
                       dropped = fetch.dropped, generation = FGeneration] {
        if (*dropped)
            return;
        QByteArray body;
        bool fetched = false;
        try {
            // A cancelled open fetches nothing more.
            const TCancelScope scope(generation);
            if (!IsCancelled(generation))
                fetched = run(serviceId, body);
        } catch (...) {
            fetched = false;
        }
        if (!fetched)
            body.clear();
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (TInfoDocFetcher* receiver = shared->receiver; receiver && !*dropped)
            QMetaObject::invokeMethod(
                receiver,
                [receiver, serviceId, serial, fetched, body] { receiver->Complete(serviceId, serial, fetched, body); },
                Qt::QueuedConnection);
    });
}

void TInfoDocFetcher::StartTransfer(TFetch& fetch, const QString& urlText)
{
    const QString serviceId = fetch.serviceId;
    const quint64 serial = fetch.serial;
    const QUrl url(urlText);
    if (!IsWebUrl(url)) {
        QMetaObject::invokeMethod(
            this, [this, serviceId, serial] { Complete(serviceId, serial, false, {}); }, Qt::QueuedConnection);
        return;
    }
    TTransferOptions options{TTransferKind::InfoDoc};
    options.cancelGeneration = qint64(FGeneration);
    QNetworkReply* reply = ThreadManagers().At(fetch.manager).get(BuildRequest(url));
    fetch.transfer = new TTransfer(reply, options);
    connect(fetch.transfer, &TTransfer::finished, this,
            [this, serviceId, serial] { OnTransferEnded(serviceId, serial); });
}

void TInfoDocFetcher::OnTransferEnded(const QString& serviceId, quint64 serial)
{
    const auto it = FFetches.find(serviceId);
    if (it == FFetches.end() || it->second->serial != serial || !it->second->transfer)
        return;
    TFetch& fetch = *it->second;
    // The transfer is still emitting its signal.
    TTransfer* transfer = std::exchange(fetch.transfer, nullptr);
    transfer->deleteLater();
    const bool answered = transfer->Answered();
    if (answered && transfer->Status() == 200) {
        Complete(serviceId, serial, true, transfer->TakeBody());
        return;
    }
    if (answered && !fetch.bareId) {
        // A server that keeps its document elsewhere: ask the service id itself.
        fetch.bareId = true;
        StartTransfer(fetch, serviceId);
        return;
    }
    Complete(serviceId, serial, false, {});
}

void TInfoDocFetcher::Release(TFetch& fetch)
{
    if (fetch.transfer) {
        TTransfer* transfer = std::exchange(fetch.transfer, nullptr);
        disconnect(transfer, nullptr, this, nullptr);
        // Aborts the exchange: its connection closes now.
        transfer->Fail(transfertext::Cancelled(), true);
        delete transfer;
    }
    if (fetch.manager >= 0) {
        --ThreadManagers().load[fetch.manager];
        fetch.manager = -1;
    }
    if (fetch.dropped)
        *fetch.dropped = true;
    if (fetch.running) {
        fetch.running = false;
        --FRunning;
    }
}

void TInfoDocFetcher::Complete(const QString& serviceId, quint64 serial, bool fetched, QByteArray body)
{
    const auto it = FFetches.find(serviceId);
    if (it == FFetches.end() || it->second->serial != serial || !it->second->running)
        return;
    const std::unique_ptr<TFetch> fetch = std::move(it->second);
    FFetches.erase(it);
    Release(*fetch);
    StartQueued();

    // A callback may cancel the rest, or end the fetcher.
    const QPointer<TInfoDocFetcher> self(this);
    const quint64 epoch = FEpoch;
    if (!fetched)
        body.clear();
    for (TDone& done : fetch->waiting) {
        if (!self || FEpoch != epoch)
            return;
        if (done)
            done(fetched, body);
    }
}

void TInfoDocFetcher::CancelAll()
{
    ++FEpoch;
    FQueue.clear();
    auto fetches = std::move(FFetches);
    FFetches.clear();
    for (auto& [serviceId, fetch] : fetches)
        Release(*fetch);
}
