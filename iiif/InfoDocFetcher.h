#pragma once
// Fetches image information documents concurrently while the picture table
// fills.
//
// The fetches run on a small pool of worker threads shared by the process, at
// most TInfoDocFetcher::MaxConcurrent at a time. Each worker keeps its own
// network access manager (iiif/Http.h), so its connection to a server is
// reused from one document to the next; MaxConcurrent workers give as many
// connections to one server, where one manager alone would open six. The
// documents are fetched with TCanvasObject::DownloadInfoDocument, exactly as
// a single canvas fetches its own. Results are handed back to the thread that
// made the request; waiting for one runs a local event loop that excludes
// user input (windows keep painting).
#include "iiif/CanvasObject.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

class QEventLoop;
class QObject;

// The outcome of one fetch, as TInfoDocFetch gives it. Written only on the
// thread that requested it.
struct TInfoDoc {
    bool done = false;
    bool fetched = false; // status 200
    QByteArray body;
};

class TInfoDocFetcher {
public:
    // Fetches in flight at most, over every fetcher of the process.
    static constexpr int MaxConcurrent = 16;

    // fetch runs on the worker threads: it must be safe to call from any thread.
    // Its transfers belong to the cancel generation current where the fetcher
    // is made (iiif/Transfer.h): a cancelled open stops its fetches too.
    explicit TInfoDocFetcher(TInfoDocFetch fetch = TCanvasObject::DownloadInfoDocument);
    // Fetches not yet started are dropped; fetches under way finish on their
    // workers and their results are discarded.
    ~TInfoDocFetcher();
    TInfoDocFetcher(const TInfoDocFetcher&) = delete;
    TInfoDocFetcher& operator=(const TInfoDocFetcher&) = delete;

    // Queues the fetch of a service's document; fetches start in the order
    // they are requested. While the caller holds the result of an id, asking
    // for the same id again gives the same result without a second fetch.
    std::shared_ptr<const TInfoDoc> Request(const QString& serviceId);

    // Returns once the document has arrived (or failed). Raises ECancelled
    // (iiif/Transfer.h) when the application quits meanwhile.
    void Wait(const TInfoDoc& doc);

private:
    struct TShared;
    void Deliver(const std::shared_ptr<TInfoDoc>& doc, bool fetched, QByteArray body);

    TInfoDocFetch FFetch;
    std::shared_ptr<TShared> FShared;
    std::unique_ptr<QObject> FReceiver; // lives on the requesting thread
    quint64 FGeneration; // the cancel generation of the operation it works for
    QHash<QString, std::weak_ptr<TInfoDoc>> FByServiceId;
    const TInfoDoc* FAwaited = nullptr;
    QEventLoop* FLoop = nullptr;
};
