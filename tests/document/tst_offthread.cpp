// Work off the window's thread: results come back on the receiver's thread,
// stale work and work of a receiver that is gone deliver nothing, and a
// committed step makes its result come whatever a later Cancel says.
//
// The runs go through a pool of one thread, so they run in the order started
// and a later run's result is posted after an earlier one's: when a marker run
// started last has been delivered, everything before it has been delivered or
// dropped.
#include "document/OffThread.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

struct TReceiver : QObject {
    TOffThread work;
    explicit TReceiver(QThreadPool* pool) : work(this, pool) {}
};

} // namespace

class TestOffThread : public QObject {
    Q_OBJECT

    QThreadPool FPool;

    // Runs a marker and waits until it is delivered.
    void Flush(TOffThread& work)
    {
        bool marked = false;
        work.Run([] { return 0; }, [&marked](int) { marked = true; });
        QTRY_VERIFY(marked);
    }

private slots:
    void initTestCase() { FPool.setMaxThreadCount(1); }
    void cleanup() { FPool.waitForDone(); }

    void deliveredOnTheReceiversThread()
    {
        TReceiver receiver(&FPool);
        QThread* workThread = nullptr;
        QThread* doneThread = nullptr;
        QList<int> results;
        for (int i = 1; i <= 2; ++i) {
            receiver.work.Run(
                [i, &workThread] {
                    workThread = QThread::currentThread();
                    return i * 10;
                },
                [&](int result) {
                    doneThread = QThread::currentThread();
                    results.append(result);
                });
        }
        // Nothing comes from within Run, even when the work is quick.
        QVERIFY(results.isEmpty());
        QTRY_COMPARE(results, (QList<int>{10, 20}));
        QVERIFY(workThread && workThread != QThread::currentThread());
        QCOMPARE(doneThread, QThread::currentThread());
    }

    // A Cancel drops what was started before it, whether the work still runs
    // or its result is already posted; what is started after it comes.
    void staleWorkDropped_data()
    {
        QTest::addColumn<bool>("posted");
        QTest::newRow("work running") << false;
        QTest::newRow("result posted") << true;
    }
    void staleWorkDropped()
    {
        QFETCH(bool, posted);
        TReceiver receiver(&FPool);
        QSemaphore release;
        std::atomic<bool> sawStale{true};
        int delivered = 0;
        receiver.work.Run(
            [&](const TOffThread::TTicket& ticket) {
                release.acquire();
                sawStale = !ticket.Current();
                return 1;
            },
            [&delivered](int) { ++delivered; });
        if (posted) {
            release.release();
            FPool.waitForDone();
            QVERIFY(!sawStale);
        }
        QVERIFY(receiver.work.Cancel());
        if (!posted)
            release.release();
        Flush(receiver.work);
        QCOMPARE(delivered, 0);
        // The work itself can tell it is no longer wanted.
        if (!posted)
            QVERIFY(sawStale);
    }

    // The receiver, or only its helper, goes while the work runs or after its
    // result is posted: nothing is delivered, nothing crashes, nothing waits.
    void goneBeforeDelivery_data()
    {
        QTest::addColumn<bool>("receiverGoes");
        QTest::addColumn<bool>("posted");
        QTest::newRow("receiver, work running") << true << false;
        QTest::newRow("receiver, result posted") << true << true;
        QTest::newRow("helper, work running") << false << false;
        QTest::newRow("helper, result posted") << false << true;
    }
    void goneBeforeDelivery()
    {
        QFETCH(bool, receiverGoes);
        QFETCH(bool, posted);
        auto receiver = std::make_unique<TReceiver>(&FPool);
        auto helper = std::make_unique<TOffThread>(receiver.get(), &FPool);
        TOffThread& work = receiverGoes ? receiver->work : *helper;
        QSemaphore release;
        auto delivered = std::make_shared<std::atomic<int>>(0);
        work.Run(
            [&release] {
                release.acquire();
                return QByteArray(1 << 20, 'x'); // something to free on the right side
            },
            [delivered](const QByteArray&) { ++*delivered; });
        if (posted) {
            release.release();
            FPool.waitForDone();
        }
        QElapsedTimer gone;
        gone.start();
        if (receiverGoes)
            receiver.reset();
        else
            helper.reset();
        QVERIFY2(gone.elapsed() < 200, qPrintable(QStringLiteral("going took %1 ms").arg(gone.elapsed())));
        if (!posted)
            release.release();
        FPool.waitForDone();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(delivered->load(), 0);
        if (!receiverGoes)
            Flush(receiver->work); // the receiver lives on and still gets its own results
    }

    // A committed step is the work's point of no return: a Cancel after it
    // drops nothing and says so, one before it keeps the step from running,
    // and Drop drops a committed result too.
    void commit_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("stopBeforeCommit");
        QTest::addColumn<bool>("wantStopped");
        QTest::addColumn<bool>("wantStep");
        QTest::addColumn<int>("wantDelivered");
        QTest::newRow("cancel before the commit") << "cancel" << true << true << false << 0;
        QTest::newRow("cancel after the commit") << "cancel" << false << false << true << 1;
        QTest::newRow("drop after the commit") << "drop" << false << true << true << 0;
    }
    void commit()
    {
        QFETCH(QString, stop);
        QFETCH(bool, stopBeforeCommit);
        QFETCH(bool, wantStopped);
        QFETCH(bool, wantStep);
        QFETCH(int, wantDelivered);
        TReceiver receiver(&FPool);
        QSemaphore release;
        std::atomic<bool> stepRan{false};
        int delivered = 0;
        receiver.work.Run(
            [&](const TOffThread::TTicket& ticket) {
                release.acquire();
                return ticket.Commit([&] { return stepRan = true; });
            },
            [&delivered](bool) { ++delivered; });
        if (!stopBeforeCommit) {
            release.release();
            FPool.waitForDone();
        }
        const bool stopped = stop == QLatin1String("drop") ? (receiver.work.Drop(), true) : receiver.work.Cancel();
        QCOMPARE(stopped, wantStopped);
        if (stopBeforeCommit)
            release.release();
        Flush(receiver.work);
        QCOMPARE(stepRan.load(), wantStep);
        QCOMPARE(delivered, wantDelivered);
        // Once the committed result is delivered, a Cancel cancels again.
        QVERIFY(receiver.work.Cancel());
    }
};

FOLIANNE_TEST(TestOffThread)
#include "tst_offthread.moc"
