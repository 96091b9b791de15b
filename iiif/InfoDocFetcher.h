#pragma once
// Fetches image information documents concurrently while the picture table
// fills.
//
// A fetcher belongs to the thread that makes it, which must run an event
// loop: requests are made there, and results come back there as callbacks.
// Nothing waits: a fetch is a chain of asynchronous exchanges.
//
// With the real network, a service's document is asked for at
// "{service id}/info.json", where the Image API puts it, which saves the
// redirect that most servers answer the bare id with; a server that answers
// that address with any status but 200 is asked for the bare id (redirects
// followed, 200 wanted). A transport failure ends the fetch at once. The
// exchanges of a thread's fetchers go through a few network access managers
// of that thread, kept for its whole life, so connections stay open from one
// document to the next and from one fetcher to the next: one manager opens at
// most six connections to a server, and MaxConcurrent fetches share
// ceil(MaxConcurrent / 6) of them, each new fetch on the least busy one.
//
// With an injected fetch function (tests, fuzzing), the function runs on a
// small pool of worker threads shared by the process; it may block.
//
// A fetcher must be destroyed on its thread, before that thread ends. Waiting
// for a document is TInfoDocWaits (iiif/InfoDocWait.h), for the command-line
// tool, tests and fuzzing.
#include "iiif/CanvasObject.h"
#include "iiif/Transfer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

class TInfoDocFetcher : public QObject {
    Q_OBJECT
public:
    // Fetches in flight at most, for one fetcher.
    static constexpr int MaxConcurrent = 16;

    // fetched: the server answered with status 200; body is then its body
    // (else empty).
    using TDone = std::function<void(bool fetched, QByteArray body)>;

    // Real network. The transfers belong to the given cancel generation
    // (iiif/Transfer.h): CancelForeground() of it ends them, as failures.
    explicit TInfoDocFetcher(TCancelGeneration generation = CurrentCancelGeneration(), QObject* parent = nullptr);
    // Injected synchronous fetch, run on the shared worker pool; it must be
    // safe to call from any thread. It runs within a TCancelScope of the
    // generation current where the fetcher is made, and is not called once
    // that generation is cancelled (the fetch then fails).
    explicit TInfoDocFetcher(TInfoDocFetch fetch, QObject* parent = nullptr);
    // Ends every fetch; no callback runs afterwards. Injected fetches under
    // way finish on their workers and their results are dropped.
    ~TInfoDocFetcher() override;
    TInfoDocFetcher(const TInfoDocFetcher&) = delete;
    TInfoDocFetcher& operator=(const TInfoDocFetcher&) = delete;

    // Queues the fetch of a service's document. Fetches start in the order
    // they are requested, at most MaxConcurrent at a time. done runs later on
    // this fetcher's thread, exactly once, unless CancelAll() or the
    // fetcher's end comes first. A request for an id already queued or under
    // way joins that fetch (every callback runs, in request order).
    void Request(const QString& serviceId, TDone done);

    // Drops the queued fetches and ends those under way at once (their
    // exchanges are aborted); none of their callbacks runs afterwards.
    void CancelAll();

    int InFlight() const { return FRunning; }
    int Queued() const { return int(FQueue.size()); }

private:
    struct TFetch;
    struct TShared;

    void StartQueued();
    void Start(TFetch& fetch);
    void StartTransfer(TFetch& fetch, const QString& url);
    void OnTransferEnded(const QString& serviceId, quint64 serial);
    // Ends a fetch with its outcome; ignored when that fetch is no longer
    // under way (cancelled, or replaced by a later one of the same id).
    void Complete(const QString& serviceId, quint64 serial, bool fetched, QByteArray body);
    void Release(TFetch& fetch);

    TInfoDocFetch FFetch; // empty: the real network
    TCancelGeneration FGeneration;
    std::shared_ptr<TShared> FShared;
    std::unordered_map<QString, std::unique_ptr<TFetch>> FFetches; // queued and under way, by service id
    std::deque<TFetch*> FQueue;
    int FRunning = 0;
    quint64 FSerial = 0;
    quint64 FEpoch = 0; // advances with every CancelAll
};
