#pragma once
// Waiting for image information documents fetched by a TInfoDocFetcher
// (iiif/InfoDocFetcher.h), one at a time, on a local event loop: for the
// command-line tool, tests and fuzzing (the folianne_blocking library). The
// reader's fill never waits (iiif/CanvasFill.h).
#include "iiif/InfoDocFetcher.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

// The outcome of one fetch. Written only on the fetcher's thread.
struct TInfoDoc {
    bool done = false;
    bool fetched = false; // status 200
    QByteArray body;
};

class TInfoDocWaits {
public:
    // The fetcher is the caller's; it outlives every Wait.
    explicit TInfoDocWaits(TInfoDocFetcher& fetcher);
    ~TInfoDocWaits();
    TInfoDocWaits(const TInfoDocWaits&) = delete;
    TInfoDocWaits& operator=(const TInfoDocWaits&) = delete;

    // Queues the fetch of a service's document. While the caller holds the
    // result of an id, asking for the same id again gives the same result
    // without a second fetch.
    std::shared_ptr<const TInfoDoc> Request(const QString& serviceId);
    // Returns once the document has arrived (or failed), running a local
    // event loop that excludes user input (windows keep painting). Raises
    // ECancelled (iiif/Transfer.h) when the application quits meanwhile.
    void Wait(const TInfoDoc& doc);

private:
    struct TAwaited;

    TInfoDocFetcher& FFetcher;
    QHash<QString, std::weak_ptr<TInfoDoc>> FByServiceId;
    // What the fetcher's callbacks see of the wait under way.
    std::shared_ptr<TAwaited> FAwaited;
};
