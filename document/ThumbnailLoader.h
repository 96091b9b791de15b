#pragma once
// Provides the gallery's thumbnails, one pass per page shown.
//
// A pass walks its jobs in order and keeps up to four downloads going at a
// time; each thumbnail is decoded on a pool thread and handed over as soon as
// it is ready, so the order of delivery follows what finishes first. A job
// marked as placeholder gets a copy of the placeholder picture without any
// download. A download that fails (no answer, a status other than 200) is
// reported with its reason and the pass goes on; so are bytes that cannot be
// read as a picture (picturedecode::NotAPicture(), or TooLarge()).
//
// A thumbnail is decoded at the size it is shown at: within its job's size
// (proportions kept, never enlarged), straight from the bytes where the format
// allows, so a huge picture served as a thumbnail never costs its full size.
//
// Everything but the decoding happens on the owner's thread, without waiting:
// starting a pass cancels the one still running (its downloads are aborted and
// nothing more of it is delivered), so the page now shown never waits behind
// pages already left. Stopping ends every pass at once, and so does destroying
// the loader.
#include "document/OffThread.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVector>
#include <unordered_map>

class TTransfer;

// One thumbnail to provide: the picture's row (its 0-based number) and where its thumbnail is.
struct TThumbnailJob {
    int row = 0;
    QString url;              // the thumbnail's address (already sized by the caller)
    bool placeholder = false; // no download: the placeholder picture stands for it
    QSize size = QSize();     // the most the thumbnail is kept at, in pixels; empty: DefaultSize
};

class TThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Downloads a pass keeps going at the same time.
    static constexpr int MaxDownloads = 4;
    // The size a job that gives none is kept within: twice a gallery cell of 150 x 200.
    static constexpr QSize DefaultSize{300, 400};

    explicit TThumbnailLoader(QImage placeholder, QObject* parent = nullptr);
    ~TThumbnailLoader() override; // aborts everything at once

    // Starts the pass of the page now shown, jobs in the order given. A pass still running is
    // cancelled first: its downloads are aborted at once and nothing of it is delivered afterwards.
    // The first downloads start when control is back in the event loop.
    void StartPass(QVector<TThumbnailJob> jobs);
    // Ends every pass now, aborting its downloads; nothing is delivered after it returns. No waiting.
    // Adds jobs to the pass under way, whose downloads go on (a pass starts
    // when none runs): rows that become ready on the page shown.
    void AddToPass(QVector<TThumbnailJob> jobs);
    void StopAll();
    int RunningPasses() const;   // 0 or 1
    int Downloads() const;       // downloads started so far (diagnostics, tests)
    int ActiveDownloads() const; // downloads now under way
    enum class TEnding { RangeDone, Replaced, Stopped };
    Q_ENUM(TEnding)
    // Why the last pass that ended did so (RangeDone before any pass has ended).
    TEnding LastEnding() const;

signals:
    void thumbnailReady(int row, const QImage& image); // on the owner's thread
    // The row's thumbnail could not be had: "HTTP 404 Not Found", the
    // transfer's failure, why the address is unusable, or why the bytes
    // could not be read (picturedecode::IsDecodeProblem tells those apart).
    void thumbnailFailed(int row, const QString& reason);
    void passEnded();                                  // once per pass, whatever its ending

private:
    // Starts downloads (and hands over placeholders) up to the limit; ends the pass when all is done.
    void Advance(quint64 pass);
    void Downloaded(TTransfer* transfer, int row, quint64 pass, const QSize& size);
    void Decoded(quint64 pass, int row, const QImage& image, const QString& problem);
    void Failed(quint64 pass, int row, const QString& reason);
    void EndPass(TEnding ending);
    void AbortDownloads();

    QImage FPlaceholder;
    TOffThread FDecodes{this}; // cancelled when a pass ends
    quint64 FPass = 0;            // the number of the current (or last) pass
    bool FRunning = false;
    QVector<TThumbnailJob> FJobs;
    int FNext = 0;     // the next job to take up
    int FDecoding = 0; // decodes of the current pass not yet handed back
    std::unordered_map<TTransfer*, int> FActive; // downloads under way and their rows
    int FDownloads = 0;
    TEnding FLastEnding = TEnding::RangeDone;
};
