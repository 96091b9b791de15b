#pragma once
// Maps a manifest's canvases to picture rows in canvas order, without ever
// blocking its thread: the information documents of the canvases ahead are
// fetched while an earlier canvas waits for its own, and the rows written so
// far are handed over whenever the fill has to wait.
//
// Canvases are written one by one, exactly as a canvas-by-canvas fill would:
// the progress call of canvas i, then its row. A canvas that cannot be read,
// paints no picture, or whose image service fails (any status, no answer, an
// information document that is no JSON object) gets a row all the same, with
// the reason in TPictureRow::Missing, and the fill goes on. Reading ahead has
// no effect of its own but to start document fetches.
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
    // No canvas has a picture: index and message are those of the first
    // canvas (its row was handed over); the fill has ended. With more than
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
    bool FProgressCalled = false; // for canvas FWritten
    bool FRunning = false;
    bool FInPump = false;
    int FFlushEvery = BatchSize;
    bool FAnyPicture = false; // a row written so far has a picture
    QString FFirstMissing;    // the reason of canvas 0's row when it has none
    QStringList FWanted;
    std::vector<TPictureRow> FRows;
    std::shared_ptr<bool> FAlive;  // callbacks of fetches check it
};

// The row of canvas number i, from its model (information document applied).
// A canvas that paints no picture, or whose information document cannot be
// read, gets a row without one (TPictureRow::Missing says why).
TPictureRow MakePictureRow(size_t i, const TCanvasObject& model);
// The row of canvas number i that has no picture, for the reason given; the
// label and canvas id are those the model read.
TPictureRow MissingPictureRow(size_t i, const TCanvasObject& model, const QString& reason);
