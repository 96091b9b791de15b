#pragma once
// Loads the gallery's thumbnails on worker threads, one pass per page change.
//
// A pass walks the records from the grid's top record over rows x (columns + 1)
// records and, for each record still without thumbnail, downloads it (or takes
// the placeholder picture for a plain image without thumbnail). Every change to
// a record and to the grid happens on the user-interface thread: the worker
// hands it over and waits. A pass ends at the end of its range or of the list,
// when the top record has moved, or when it is asked to stop.
//
// Workers come from a small pool of long-lived threads, so each keeps its
// network connections alive from one pass to the next.
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class TDirtyDataList;

struct TThumbnailPassInfo {
    int multiCount = 0;  // rows x (columns + 1)
    int startTop = 0;    // the grid's top record when the pass started
    int recordCount = 0; // the grid's record count
};

class TThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Called on the user-interface thread for every thumbnail to store.
    using TStore = std::function<void(int row, const QImage& image, const TThumbnailPassInfo& pass)>;

    TThumbnailLoader(TDirtyDataList*& list, QImage placeholder, TStore store, QObject* parent = nullptr);
    ~TThumbnailLoader() override;

    // The grid's current top record, as the workers read it.
    void SetCurrentTop(int top) { FCurrentTop.store(top); }
    // Starts a pass; does not wait for or stop older passes.
    void StartPass(const TThumbnailPassInfo& info);
    // Asks every pass to end and waits for them, serving their hand-offs meanwhile.
    void StopAll();
    int RunningPasses() const;
    // Records visited and downloads made by passes so far (for diagnostics and tests).
    int Visited() const { return FVisited.load(); }
    int Downloads() const { return FDownloads.load(); }
    // Why the last finished pass ended.
    enum class TEnding { RangeDone, PageChanged, Terminated, EndOfList, Error };
    TEnding LastEnding() const { return TEnding(FLastEnding.load()); }

signals:
    void PassEnded();

private:
    struct TPass {
        TThumbnailPassInfo info;
        std::atomic<bool> terminate{false};
    };
    void Run(const std::shared_ptr<TPass>& pass);
    TEnding Walk(TPass& pass);

    TDirtyDataList*& FList;
    QImage FPlaceholder;
    TStore FStore;
    QThreadPool FPool;
    std::atomic<int> FCurrentTop{0};
    std::atomic<int> FVisited{0};
    std::atomic<int> FDownloads{0};
    std::atomic<int> FLastEnding{0};
    mutable std::mutex FLock;
    std::list<std::shared_ptr<TPass>> FPasses;
};
