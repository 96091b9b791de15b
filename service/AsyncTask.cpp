/*
 * Runs each task's work on a TTaskRunner thread of its own and delivers the task's start and
 * finish events on the thread that owns the monitor. Start resets the task's status and error,
 * fires OnStart synchronously, then creates a runner, which starts at once. The runner sets
 * tsRunning, runs the work, keeps any escaping exception as ErrorText and sets tsComplete. A
 * repeating timer calls ReapFinishedTasks, which fires OnFinish for each complete task and then
 * destroys its runner. The hand-off between threads goes through the status: writes made before
 * tsComplete are seen once the reaper reads tsComplete.
 */
#include "service/AsyncTask.h"

#include "iiif/Errors.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

// --- TAsyncTask ---

void TAsyncTask::DoExecute()
{
    // With no OnExecute set, the work does nothing, but the task still completes and its OnFinish
    // fires. Self() needs the task to be held by a shared_ptr.
    if (FOnExecute)
        FOnExecute(Self());
}

void TAsyncTask::DoStart()
{
    if (FOnStart)
        FOnStart(Self());
}

void TAsyncTask::DoFinish()
{
    if (FOnFinish)
        FOnFinish(Self());
}

// --- TTaskRunner ---

TTaskRunner::TTaskRunner(IAsyncTaskPtr task)
    : fTask(std::move(task))
{
    // The thread starts before the runner is stored in fRunners; run() reads only fTask, which is
    // already set.
    start();
}

// Erasing a runner from fRunners therefore blocks until its run() has returned.
TTaskRunner::~TTaskRunner() { wait(); }

void TTaskRunner::run()
{
    // Set on the worker thread; until then the reaper sees tsNone, which Start stored, and skips
    // the task.
    fTask->SetStatus(tsRunning);
    try {
        fTask->Run();
    } catch (const std::exception& e) {
        // No exception may leave run(): it becomes the task's error text, and the task still
        // reaches tsComplete.
        fTask->SetErrorText(ExceptionMessage(e));
    } catch (...) {
        fTask->SetErrorText(QStringLiteral("unknown error"));
    }
    // Release: everything the work stored is visible to whoever reads tsComplete.
    fTask->SetStatus(tsComplete);
}

// --- TTaskMonitor ---

namespace {

QString TaskLabel(const IAsyncTaskPtr& task)
{
    const QString name = task->TaskName();
    // For example, a task named Load gives Background task "Load".
    return name.isEmpty() ? QStringLiteral("Background task") : QStringLiteral("Background task \"%1\"").arg(name);
}

} // namespace

TTaskMonitor::TTaskMonitor()
    : fTimer(std::make_unique<QTimer>())
{
    fTimer->setInterval(ReapIntervalMs);
    // The timer is the connection's context and is owned by the monitor, so the connection ends
    // when the monitor destroys its timer.
    QObject::connect(fTimer.get(), &QTimer::timeout, fTimer.get(), [this] { ReapFinishedTasks(); });
    fTimer->start();
}

TTaskMonitor::~TTaskMonitor()
{
    fTimer->stop();
    // Work may hand calls to this thread and wait for them: keep serving them
    // while waiting, or neither side could go on.
    // By index: a call served meanwhile may still start a task.
    for (size_t i = 0; i < fRunners.size(); ++i) {
        TTaskRunner* runner = fRunners[i].get();
        // Without an application object no event loop can run, and the runner is only waited for.
        if (QCoreApplication::instance() && !runner->isFinished()) {
            QEventLoop loop;
            QObject::connect(runner, &QThread::finished, &loop, &QEventLoop::quit);
            // Checked again after connecting: a thread that ended between the first check and the
            // connection has already sent finished, and exec would otherwise wait for nothing.
            if (!runner->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        runner->wait();
    }
    fRunners.clear();
}

void TTaskMonitor::Start(const IAsyncTaskPtr& task)
{
    if (!task)
        throw EFolianneError(QStringLiteral("No task to run"));
    // A task run before still reads tsComplete: the reaper must not take it for
    // finished before its new runner has started.
    task->SetStatus(tsNone);
    task->SetErrorText(QString());
    // OnStart runs before any runner exists, so it never overlaps the work.
    FireStart(task);
    fRunners.push_back(std::make_unique<TTaskRunner>(task));
}

namespace {

IAsyncTaskPtr Make(TAsyncTaskClass taskClass)
{
    // A null class throws before any event is set.
    if (!taskClass)
        throw EFolianneError(QStringLiteral("No task class to run"));
    return taskClass();
}

} // namespace

void TTaskMonitor::RunTask(const IAsyncTaskPtr& task, TTaskEvent onFinish)
{
    // With a null task no event is set; Start then throws.
    if (task)
        task->SetOnFinish(std::move(onFinish));
    Start(task);
}

void TTaskMonitor::RunTask(TAsyncTaskClass taskClass, TTaskEvent onFinish)
{
    RunTask(Make(taskClass), std::move(onFinish));
}

void TTaskMonitor::RunTask(const IAsyncTaskPtr& task, TTaskEvent onExecute, TTaskEvent onFinish)
{
    if (task) {
        task->SetOnExecute(std::move(onExecute));
        task->SetOnFinish(std::move(onFinish));
    }
    Start(task);
}

void TTaskMonitor::RunTask(TAsyncTaskClass taskClass, TTaskEvent onExecute, TTaskEvent onFinish)
{
    RunTask(Make(taskClass), std::move(onExecute), std::move(onFinish));
}

void TTaskMonitor::RunTask(const IAsyncTaskPtr& task, TTaskEvent onStart, TTaskEvent onExecute, TTaskEvent onFinish)
{
    if (task) {
        task->SetOnStart(std::move(onStart));
        task->SetOnExecute(std::move(onExecute));
        task->SetOnFinish(std::move(onFinish));
    }
    Start(task);
}

void TTaskMonitor::RunTask(TAsyncTaskClass taskClass, TTaskEvent onStart, TTaskEvent onExecute, TTaskEvent onFinish)
{
    RunTask(Make(taskClass), std::move(onStart), std::move(onExecute), std::move(onFinish));
}

void TTaskMonitor::ReapFinishedTasks()
{
    // Off while OnFinish runs: a modal loop inside it never re-enters here.
    fTimer->stop();
    struct TRestart {
        QTimer* timer;
        // Restarts the timer on every way out of the handler, including an exception that escapes
        // Report.
        ~TRestart() { timer->start(); }
    } restart{fTimer.get()};

    std::vector<TTaskRunner*> finished;
    // By index: an OnFinish may start tasks, which appends runners.
    for (size_t i = 0; i < fRunners.size(); ++i) {
        TTaskRunner* runner = fRunners[i].get();
        const IAsyncTaskPtr task = runner->Task();
        // Tasks still running are left for a later tick, and so are tasks that an OnFinish started
        // during this pass, since Start set them to tsNone.
        if (task->Status() != tsComplete)
            continue;
        if (!task->ErrorText().isEmpty())
            Report(QStringLiteral("%1 failed: %2").arg(TaskLabel(task), task->ErrorText()));
        try {
            FireFinish(task);
        } catch (const std::exception& e) {
            Report(QStringLiteral("%1: error after finishing: %2").arg(TaskLabel(task), ExceptionMessage(e)));
        } catch (...) {
            Report(QStringLiteral("%1: unknown error after finishing").arg(TaskLabel(task)));
        }
        // Collected even when its OnFinish threw, so a failing task never keeps its runner.
        finished.push_back(runner);
    }
    for (TTaskRunner* runner : finished) {
        // Erased after the loop so that the index walk above is undisturbed. Runners are found by
        // pointer because positions shift as earlier ones are erased.
        auto it = std::find_if(fRunners.begin(), fRunners.end(),
                               [runner](const auto& r) { return r.get() == runner; });
        if (it != fRunners.end())
            fRunners.erase(it); // the thread has returned from the work: the wait is short
    }
}

void TTaskMonitor::Report(const QString& text) const
{
    if (FReporter)
        FReporter(text);
    else
        qWarning().noquote() << text;
}

void TTaskMonitor::FireStart(const IAsyncTaskPtr& task)
{
    // A TAsyncTask is reached through its virtual DoStart, so a descendant's override is honoured;
    // any other IAsyncTask has its OnStart called directly, when one is set.
    if (auto* own = dynamic_cast<TAsyncTask*>(task.get()))
        own->DoStart();
    else if (auto start = task->OnStart())
        start(task);
}

void TTaskMonitor::FireFinish(const IAsyncTaskPtr& task)
{
    if (auto* own = dynamic_cast<TAsyncTask*>(task.get()))
        own->DoFinish();
    else if (auto finish = task->OnFinish())
        finish(task);
}

// --- the program's monitor ---

namespace {
std::unique_ptr<TTaskMonitor> programMonitor;
}

TTaskMonitor* TaskMonitor() { return programMonitor.get(); }

TTaskMonitor& CreateTaskMonitor()
{
    // A second call returns the existing monitor instead of making another.
    if (!programMonitor)
        programMonitor = std::make_unique<TTaskMonitor>();
    return *programMonitor;
}

// Runs the monitor's destructor, which waits for runners still working.
void DestroyTaskMonitor() { programMonitor.reset(); }
