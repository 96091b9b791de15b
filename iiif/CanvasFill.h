#pragma once
// Maps a manifest's canvases to picture rows in canvas order, without ever
// blocking its thread: the information documents of the canvases ahead are
// fetched while an earlier canvas waits for its own, and the rows written so
// far are handed over whenever the fill has to wait.
//
// Canvases are written one by one, exactly as a canvas-by-canvas fill would:
// the progress call of canvas i, then its row or its error. Reading ahead has
// no effect of its own but to start document fetches; an error met ahead waits
// for its turn.
#include "iiif/CanvasObject.h"
#include "iiif/JsonUtils.h"
#include "iiif/PictureTable.h"

#include <QObject>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TInfoDocFetcher;

class TCanvasFill : public QObject {
    Q_OBJECT
public:
    // Rows are handed over at the latest after this many.
    static constexpr int BatchSize = 256;

    // The canvases and the fetcher outlive the fill; the fill runs on the
    // thread that owns it, from its event loop.
    TCanvasFill(const json::array& canvases, TInfoDocFetcher& fetcher, QObject* parent = nullptr);
    ~TCanvasFill() override;

    // Called with canvas i's number before its row or error, in order.
    std::function<void(int index)> OnProgress;
    // The rows written since the last call, in order (the callee may take them).
    std::function<void(std::vector<TPictureRow>& rows)> OnRows;
    // Canvas `index` could not be mapped; the fill has ended. With more than
    // documentlimits::MaxCanvases canvases the fill fails at index 0 before
    // reading any.
    std::function<void(int index, const QString& message)> OnFailed;
    // Every canvas has its row.
    std::function<void()> OnFinished;

    // Starts on the next turn of the owner's event loop.
    void Start();
    // Ends the fill at once: its fetches are dropped and nothing more is called.
    void Stop();
    bool Running() const { return FRunning; }
    // Rows are handed over at the latest after this many (default BatchSize).
    void SetFlushEvery(int rows) { FFlushEvery = std::max(1, rows); }
    // The languages the canvas labels are read in, for canvases read from now
    // on; PreferredLanguages() when the fill was made.
    void SetWantedLanguages(const QStringList& wanted) { FWanted = wanted; }
    int Written() const { return int(FWritten); }

private:
    struct TAhead;
    void Pump();
    void ReadAhead();
    void Flush();
    void DocumentArrived(size_t index, bool fetched, QByteArray body);

    const json::array& FCanvases;
    TInfoDocFetcher& FFetcher;
    std::deque<std::unique_ptr<TAhead>> FAhead; // canvases [FWritten, FNext)
    size_t FWritten = 0;
    size_t FNext = 0;
    int FDocumentsAhead = 0;
    bool FBlocked = false;        // a canvas ahead raised: nothing after it is read
    bool FProgressCalled = false; // for canvas FWritten
    bool FRunning = false;
    bool FInPump = false;
    int FFlushEvery = BatchSize;
    QStringList FWanted;
    std::vector<TPictureRow> FRows;
    std::shared_ptr<bool> FAlive;  // callbacks of fetches check it
};

// The row of canvas number i, from its model (information document applied).
TPictureRow MakePictureRow(size_t i, const TCanvasObject& model);
