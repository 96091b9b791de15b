// The background task runner: events and their threads, finish order, reaping,
// errors, and the end of the monitor.
#include "service/AsyncTask.h"
#include "support/TestMain.h"

#include "iiif/Errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QTest>

#include <atomic>

namespace {

// Compares the calling thread with the application object's thread, so a QCoreApplication must
// already exist when any task event calls this.
bool OnUiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Events of tasks, each tagged with the thread it ran on.
class TEventLog {
public:
    // Events come from worker threads and from the user-interface thread alike, so every append
    // and read goes through FLock; the "@ui" or "@worker" suffix is what the expected rows of
    // runTaskForms_data check.
    void Add(const QString& event)
    {
        QMutexLocker lock(&FLock);
        FEvents << event + (OnUiThread() ? "@ui" : "@worker");
    }
    QStringList Events() const
    {
        QMutexLocker lock(&FLock);
        return FEvents;
    }

private:
    // Mutable so that the const Events() can still take the lock.
    mutable QMutex FLock;
    QStringList FEvents;
};

// TTaggedTask has no member of its own to reach a log, so it uses this pointer, which runTaskForms
// sets to its local log before running and resets to null afterwards.
TEventLog* classLog = nullptr;

// A descendant whose own work runs before its OnExecute.
class TTaggedTask : public TAsyncTask {
protected:
    void DoExecute() override
    {
        // Logged before the base DoExecute, so in forms 4 and 6 "class@worker" comes before
        // "execute@worker" on the same worker thread.
        classLog->Add("class");
        TAsyncTask::DoExecute();
    }
};

// Waits without serving events, so the monitor's timer cannot fire meanwhile.
void SpinUntilComplete(const IAsyncTaskPtr& task)
{
    QElapsedTimer clock;
    clock.start();
    // Polls every millisecond for at most 5000 ms and returns quietly on timeout, leaving the
    // later comparisons to fail.
    while (task->Status() != tsComplete && clock.elapsed() < 5000)
        QThread::msleep(1);
}

} // namespace

class TestAsyncTask : public QObject {
    Q_OBJECT

private slots:
    void runTaskForms_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QStringList>("events");
        // Instance forms get a task whose OnStart and OnExecute are already set
        // ("preset"): a form that does not take an event leaves it as it was.
        QTest::newRow("1 task, finish") << 1 << QStringList{"preset start@ui", "preset execute@worker", "finish@ui"};
        QTest::newRow("2 class, finish") << 2 << QStringList{"class@worker", "finish@ui"};
        QTest::newRow("3 task, execute, finish") << 3 << QStringList{"preset start@ui", "execute@worker", "finish@ui"};
        QTest::newRow("4 class, execute, finish") << 4 << QStringList{"class@worker", "execute@worker", "finish@ui"};
        QTest::newRow("5 task, start, execute, finish") << 5 << QStringList{"start@ui", "execute@worker", "finish@ui"};
        QTest::newRow("6 class, start, execute, finish")
            << 6 << QStringList{"start@ui", "class@worker", "execute@worker", "finish@ui"};
    }
    void runTaskForms()
    {
        QFETCH(int, form);
        QFETCH(QStringList, events);
        TEventLog log;
        classLog = &log;
        TTaskMonitor monitor;
        // The presets show which events each instance form replaces: form 1 keeps both presets,
        // form 3 keeps only the preset start, and form 5 replaces both.
        auto task = std::make_shared<TAsyncTask>();
        task->SetOnStart([&](const IAsyncTaskPtr&) { log.Add("preset start"); });
        task->SetOnExecute([&](const IAsyncTaskPtr&) { log.Add("preset execute"); });
        const TTaskEvent start = [&](const IAsyncTaskPtr&) { log.Add("start"); };
        const TTaskEvent execute = [&](const IAsyncTaskPtr&) { log.Add("execute"); };
        const TTaskEvent finish = [&](const IAsyncTaskPtr&) { log.Add("finish"); };
        // The class forms never see the presets, since their task is not the one set up above.
        const TAsyncTaskClass tagged = TaskClassOf<TTaggedTask>();
        switch (form) {
        case 1: monitor.RunTask(task, finish); break;
        case 2: monitor.RunTask(tagged, finish); break;
        case 3: monitor.RunTask(task, execute, finish); break;
        case 4: monitor.RunTask(tagged, execute, finish); break;
        case 5: monitor.RunTask(task, start, execute, finish); break;
        case 6: monitor.RunTask(tagged, start, execute, finish); break;
        }
        // QTRY_COMPARE serves events while it waits, which lets the monitor's timer deliver finish
        // on the user-interface thread.
        QTRY_COMPARE(log.Events(), events);
        // By the time finish has run, the runner has already been freed.
        QCOMPARE(monitor.RunnerCount(), 0);
        classLog = nullptr;
    }

    void tasksCompletingInOneIntervalFinishInStartOrder()
    {
        TTaskMonitor monitor;
        QSemaphore releaseFirst;
        QStringList finished;
        QList<int> runnersSeen;
        const TTaskEvent onFinish = [&](const IAsyncTaskPtr& task) {
            // What the work stored is visible here.
            finished << task->TaskName() + "=" + task->Data().toString() + QString::number(task->Result());
            runnersSeen << monitor.RunnerCount();
        };
        auto first = std::make_shared<TAsyncTask>();
        first->SetTaskName("first");
        auto second = std::make_shared<TAsyncTask>();
        second->SetTaskName("second");
        const TTaskEvent work = [&](const IAsyncTaskPtr& task) {
            // The first task blocks until the test releases it, so the second task always
            // completes first.
            if (task == first)
                releaseFirst.acquire();
            task->SetData(task->TaskName().left(1));
            task->SetResult(task == first ? 1 : 2);
        };
        monitor.RunTask(first, work, onFinish);
        monitor.RunTask(second, work, onFinish);
        // The second completes first, but no tick has run yet.
        SpinUntilComplete(second);
        releaseFirst.release();
        SpinUntilComplete(first);

        QTRY_COMPARE(finished, (QStringList{"first=f1", "second=s2"}));
        // Both fired in one tick, before either runner was freed.
        QCOMPARE(runnersSeen, (QList<int>{2, 2}));
        QCOMPARE(monitor.RunnerCount(), 0);
    }

    void runningTaskIsLeftUntilItCompletes()
    {
        TTaskMonitor monitor;
        QSemaphore release;
        QElapsedTimer clock;
        // Atomic because the worker thread writes it while the user-interface thread reads it.
        std::atomic<qint64> workReturnedAt{-1};
        qint64 finishedAt = -1;
        monitor.RunTask(
            std::make_shared<TAsyncTask>(),
            [&](const IAsyncTaskPtr&) {
                release.acquire();
                workReturnedAt = clock.elapsed();
            },
            [&](const IAsyncTaskPtr&) { finishedAt = clock.elapsed(); });
        clock.start();
        // The work stays blocked for six intervals; during that time the monitor must neither fire
        // finish nor free the runner, so the count stays at 1.
        QTest::qWait(6 * TTaskMonitor::ReapIntervalMs);
        QCOMPARE(finishedAt, qint64(-1));
        QCOMPARE(monitor.RunnerCount(), 1);

        release.release();
        QTRY_VERIFY(finishedAt >= 0);
        QCOMPARE(monitor.RunnerCount(), 0);
        // One interval at most, plus slack for a loaded machine.
        QVERIFY2(finishedAt - workReturnedAt <= TTaskMonitor::ReapIntervalMs + 500,
                 qPrintable(QString::number(finishedAt - workReturnedAt)));
    }

    void errorsAreReportedAndRunnersReaped()
    {
        TTaskMonitor monitor;
        QStringList reports;
        monitor.SetStatusReporter([&](const QString& text) { reports << text; });
        QStringList finished;
        int badFinishCalls = 0;

        auto failing = std::make_shared<TAsyncTask>();
        failing->SetTaskName("failing");
        auto badFinish = std::make_shared<TAsyncTask>();
        badFinish->SetTaskName("bad finish");
        auto plain = std::make_shared<TAsyncTask>();

        // The exception thrown by the work is caught: finish still runs and sees "disk full" in
        // ErrorText, and the reporter gets one report naming the task.
        monitor.RunTask(
            failing, [](const IAsyncTaskPtr&) { throw EFolianneError("disk full"); },
            [&](const IAsyncTaskPtr& task) { finished << "failing: " + task->ErrorText(); });
        monitor.RunTask(
            badFinish, [](const IAsyncTaskPtr&) {},
            [&](const IAsyncTaskPtr&) {
                ++badFinishCalls;
                throw std::runtime_error("cannot show");
            });
        monitor.RunTask(plain, [](const IAsyncTaskPtr&) {}, [&](const IAsyncTaskPtr&) { finished << "plain"; });
        for (const auto& task : {failing, badFinish, plain})
            SpinUntilComplete(task);

        QTRY_COMPARE(monitor.RunnerCount(), 0);
        QCOMPARE(finished, (QStringList{"failing: disk full", "plain"}));
        // The plain task adds no report, so there are exactly two.
        QCOMPARE(reports.size(), 2);
        QVERIFY(reports[0].contains("failing") && reports[0].contains("disk full"));
        QVERIFY(reports[1].contains("bad finish") && reports[1].contains("cannot show"));
        QTest::qWait(3 * TTaskMonitor::ReapIntervalMs);
        QCOMPARE(badFinishCalls, 1);
    }

    void destroyingTheMonitorWaitsForWork()
    {
        // No global monitor exists until CreateTaskMonitor, and TaskMonitor() returns the address
        // of the one it made.
        QVERIFY(!TaskMonitor());
        TTaskMonitor& monitor = CreateTaskMonitor();
        QCOMPARE(TaskMonitor(), &monitor);
        std::atomic<bool> workDone{false};
        bool servedOnUi = false;
        bool finishFired = false;
        QSemaphore started;
        monitor.RunTask(
            std::make_shared<TAsyncTask>(),
            [&](const IAsyncTaskPtr&) {
                started.release();
                QThread::msleep(100);
                // A hand-off to the user-interface thread, waiting for it.
                QMetaObject::invokeMethod(
                    qApp, [&] { servedOnUi = OnUiThread(); }, Qt::BlockingQueuedConnection);
                workDone = true;
            },
            [&](const IAsyncTaskPtr&) { finishFired = true; });
        // Makes sure the work has started before destruction begins.
        started.acquire();
        DestroyTaskMonitor();
        QVERIFY(!TaskMonitor());
        QVERIFY(workDone);
        QVERIFY(servedOnUi);
        // Destruction waits for the work to return but does not deliver its finish event.
        QVERIFY(!finishFired);
    }
};

FOLIANNE_TEST(TestAsyncTask)
#include "tst_asynctask.moc"
