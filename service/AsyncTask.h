#pragma once
// Background tasks: one unit of work on a thread of its own, with its finish
// event delivered on the user-interface thread.
//
// A task is shared (IAsyncTaskPtr) and carries a name, named parameters, a data
// value, an integer result, a status and three events. TTaskMonitor starts a
// TTaskRunner thread per task and, on a 50 ms timer running on the
// user-interface thread, fires OnFinish of every task whose work has returned
// and frees its runner.
//
// Threads: OnExecute runs on the worker thread; OnStart (just before the worker
// starts) and OnFinish run on the user-interface thread. The status is written
// with release and read with acquire, so whatever the work stored in Data,
// Result or elsewhere before returning is visible to OnFinish.
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

enum TTaskStatus : std::uint8_t { tsNone = 0, tsRunning = 1, tsComplete = 2 };

class IAsyncTask;
using IAsyncTaskPtr = std::shared_ptr<IAsyncTask>;

// An event of a task; receives the task itself.
using TTaskEvent = std::function<void(const IAsyncTaskPtr& task)>;

class IAsyncTask {
public:
    virtual ~IAsyncTask() = default;

    virtual void SetData(const QVariant& value) = 0;
    virtual void SetOnFinish(TTaskEvent event) = 0;
    virtual void SetOnStart(TTaskEvent event) = 0;
    virtual void SetResult(qint32 value) = 0;
    virtual void SetTaskName(const QString& name) = 0;
    virtual QVariant Data() const = 0;
    virtual TTaskEvent OnFinish() const = 0;
    virtual TTaskEvent OnStart() const = 0;
    virtual qint32 Result() const = 0;
    virtual QString TaskName() const = 0;
    virtual void SetStatus(TTaskStatus status) = 0;
    virtual TTaskStatus Status() const = 0;
    // Named input parameters, filled by the caller before the task is started.
    virtual QVariantMap& Params() = 0;
    virtual void SetOnExecute(TTaskEvent event) = 0;
    virtual TTaskEvent OnExecute() const = 0;
    // The work; called on the worker thread.
    virtual void Run() = 0;
    // Text of an error that escaped the work (empty when it returned normally).
    virtual QString ErrorText() const = 0;
    virtual void SetErrorText(const QString& text) = 0;
};

class TAsyncTask : public IAsyncTask, public std::enable_shared_from_this<TAsyncTask> {
public:
    TAsyncTask() = default;
    TAsyncTask(const TAsyncTask&) = delete;
    TAsyncTask& operator=(const TAsyncTask&) = delete;

    void SetData(const QVariant& value) override { FData = value; }
    void SetOnFinish(TTaskEvent event) override { FOnFinish = std::move(event); }
    void SetOnStart(TTaskEvent event) override { FOnStart = std::move(event); }
    void SetResult(qint32 value) override { FResult = value; }
    void SetTaskName(const QString& name) override { FTaskName = name; }
    QVariant Data() const override { return FData; }
    TTaskEvent OnFinish() const override { return FOnFinish; }
    TTaskEvent OnStart() const override { return FOnStart; }
    qint32 Result() const override { return FResult; }
    QString TaskName() const override { return FTaskName; }
    void SetStatus(TTaskStatus status) override { FStatus.store(status, std::memory_order_release); }
    TTaskStatus Status() const override { return FStatus.load(std::memory_order_acquire); }
    QVariantMap& Params() override { return FNamedParams; }
    void SetOnExecute(TTaskEvent event) override { FOnExecute = std::move(event); }
    TTaskEvent OnExecute() const override { return FOnExecute; }
    void Run() override { DoExecute(); }
    QString ErrorText() const override { return FErrorText; }
    void SetErrorText(const QString& text) override { FErrorText = text; }

protected:
    friend class TTaskMonitor;
    // Each calls its event, when set, with the task itself. Run calls
    // DoExecute; the monitor calls DoStart and DoFinish.
    virtual void DoExecute();
    virtual void DoStart();
    virtual void DoFinish();
    IAsyncTaskPtr Self() { return shared_from_this(); }

private:
    QString FTaskName;
    QVariantMap FNamedParams;
    TTaskEvent FOnFinish;
    TTaskEvent FOnStart;
    qint32 FResult = 0;
    QVariant FData;
    std::atomic<TTaskStatus> FStatus{tsNone};
    TTaskEvent FOnExecute;
    QString FErrorText;
};

// A task class: makes a new task of TAsyncTask or a descendant.
using TAsyncTaskClass = std::shared_ptr<TAsyncTask> (*)();

template <class T>
TAsyncTaskClass TaskClassOf()
{
    return []() -> std::shared_ptr<TAsyncTask> { return std::make_shared<T>(); };
}

// The thread of one task: marks it running, runs it, marks it complete. An
// error escaping the work is kept as the task's ErrorText; the task still
// completes, so its OnFinish fires and the runner is reaped.
class TTaskRunner : public QThread {
public:
    // Starts the thread at once.
    explicit TTaskRunner(IAsyncTaskPtr task);
    ~TTaskRunner() override; // waits for the thread to end
    const IAsyncTaskPtr& Task() const { return fTask; }

protected:
    void run() override;

private:
    IAsyncTaskPtr fTask;
};

// Receives a line for the status bar (errors of tasks).
using TTaskStatusReporter = std::function<void(const QString& text)>;

class TTaskMonitor {
public:
    static constexpr int ReapIntervalMs = 50;

    // Create and destroy on the user-interface thread, while the application
    // object exists (the timer needs its event loop). Destroying the monitor
    // waits for runners still working (serving queued calls meanwhile); the
    // OnFinish of tasks not yet reaped is not fired.
    TTaskMonitor();
    ~TTaskMonitor();
    TTaskMonitor(const TTaskMonitor&) = delete;
    TTaskMonitor& operator=(const TTaskMonitor&) = delete;

    // Each form sets the events it takes on the task (an event it does not
    // take is left as it was) and starts the task on a runner thread. A class
    // form first makes the task from the class. The task's OnStart, when set,
    // fires here on the calling thread before the work starts; an error it
    // raises reaches the caller and the task is not started.
    void RunTask(const IAsyncTaskPtr& task, TTaskEvent onFinish);
    void RunTask(TAsyncTaskClass taskClass, TTaskEvent onFinish);
    void RunTask(const IAsyncTaskPtr& task, TTaskEvent onExecute, TTaskEvent onFinish);
    void RunTask(TAsyncTaskClass taskClass, TTaskEvent onExecute, TTaskEvent onFinish);
    void RunTask(const IAsyncTaskPtr& task, TTaskEvent onStart, TTaskEvent onExecute, TTaskEvent onFinish);
    void RunTask(TAsyncTaskClass taskClass, TTaskEvent onStart, TTaskEvent onExecute, TTaskEvent onFinish);

    // The timer's handler: fires OnFinish of every complete task in the order
    // the tasks were started, then frees their runners. An error escaping an
    // OnFinish is reported and does not keep its runner or stop the others.
    void ReapFinishedTasks();

    // Where errors of tasks are reported; without one they go to the debug output.
    void SetStatusReporter(TTaskStatusReporter reporter) { FReporter = std::move(reporter); }
    int RunnerCount() const { return int(fRunners.size()); }

private:
    void Start(const IAsyncTaskPtr& task);
    // OnStart and OnFinish go through the task's own hooks when it has them.
    static void FireStart(const IAsyncTaskPtr& task);
    static void FireFinish(const IAsyncTaskPtr& task);
    void Report(const QString& text) const;

    std::vector<std::unique_ptr<TTaskRunner>> fRunners;
    std::unique_ptr<QTimer> fTimer;
    TTaskStatusReporter FReporter;
};

// The program's one monitor: created at program start, destroyed at its end.
// TaskMonitor() is null before CreateTaskMonitor and after DestroyTaskMonitor.
TTaskMonitor* TaskMonitor();
TTaskMonitor& CreateTaskMonitor();
void DestroyTaskMonitor();
