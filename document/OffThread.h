#pragma once
// TOffThread: runs work (decoding, reading, writing a file) on a pool thread
// and hands its result back to the thread of the object that asked for it.
//
// Run(work, done) starts work on the pool; done(result) is called later on
// the receiver's thread, from its event loop, but only while the receiver
// lives, the helper lives and no Cancel came after the Run. Results of stale
// work are dropped, never delivered. Runs of the same generation (between two
// Cancels) may be under way together; each delivers on its own, in the order
// they finish.
//
// The helper is a member of its receiver (it must go no later than the
// receiver does): destroying it (and so the receiver) neither waits for the work under way nor lets anything of it
// be delivered; the work runs to its end on its pool thread and its result is
// thrown away. Work that takes long may ask its ticket whether it is still
// wanted and stop early.
//
// A work may have a point of no return (a file put in its place): it does that
// step through its ticket's Commit, under the helper's lock, only while it is
// current. A Cancel after a commit drops nothing and says so: the result
// comes (Drop drops it all the same).
//
// Run, Cancel and the destructor belong to the receiver's thread; the ticket
// to the pool thread.
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

class TOffThread {
    struct TState {
        std::mutex lock;
        std::atomic<quint64> generation{1};
        int committed = 0; // runs of the current generation past their point of no return, not yet delivered
    };

public:
    // What a work on the pool thread knows of the helper.
    class TTicket {
    public:
        // Still wanted: no Cancel since the Run, and the helper lives.
        bool Current() const { return FState->generation.load() == FGeneration; }
        // Runs step (which returns whether it was done) under the helper's
        // lock while the work is current; a step done makes the work's result
        // come whatever Cancel says. False, without running step, when the
        // work is stale.
        template <class Step>
        bool Commit(Step&& step) const
        {
            std::lock_guard<std::mutex> held(FState->lock);
            if (!Current())
                return false;
            if (step()) {
                ++FState->committed;
                *FCommitted = true;
            }
            return true;
        }

    private:
        friend class TOffThread;
        TTicket(std::shared_ptr<TState> state, quint64 generation)
            : FState(std::move(state)), FGeneration(generation), FCommitted(std::make_shared<bool>(false)) {}
        std::shared_ptr<TState> FState;
        quint64 FGeneration;
        std::shared_ptr<bool> FCommitted; // written under the lock
    };

    // pool: where the work runs; the application's global pool when none.
    explicit TOffThread(QObject* receiver, QThreadPool* pool = nullptr)
        : FReceiver(receiver), FPool(pool), FState(std::make_shared<TState>()) {}
    ~TOffThread() { Drop(); }
    TOffThread(const TOffThread&) = delete;
    TOffThread& operator=(const TOffThread&) = delete;

    // Drops every run under way: nothing of them is delivered. When a run of
    // the current generation has committed (TTicket::Commit), nothing is
    // dropped and false is returned: that result is on its way.
    bool Cancel() { return Cancel(false); }
    // Drops every run under way, committed or not.
    void Drop() { Cancel(true); }

    // Starts work(), or work(const TTicket&), on the pool; done(result) follows
    // on the receiver's thread if the run is still current then.
    template <class Work, class Done>
    void Run(Work work, Done done)
    {
        TTicket ticket(FState, FState->generation.load());
        QObject* receiver = FReceiver;
        Pool()->start([ticket, receiver, work = std::move(work), done = std::move(done)]() mutable {
            auto result = [&] {
                if constexpr (std::is_invocable_v<Work&, const TTicket&>)
                    return work(std::as_const(ticket));
                else
                    return work();
            }();
            // Posted under the lock: the receiver cannot go in between, as
            // its helper makes the run stale under the same lock first. A
            // receiver gone after the post takes the posted result with it.
            std::lock_guard<std::mutex> held(ticket.FState->lock);
            if (!ticket.Current())
                return;
            QMetaObject::invokeMethod(
                receiver,
                [ticket, done = std::move(done), result = std::move(result)]() mutable {
                    {
                        std::lock_guard<std::mutex> held(ticket.FState->lock);
                        // A Cancel after the post drops the result here.
                        if (!ticket.Current())
                            return;
                        if (*ticket.FCommitted)
                            --ticket.FState->committed;
                    }
                    done(std::move(result));
                },
                Qt::QueuedConnection);
        });
    }

private:
    bool Cancel(bool final)
    {
        std::lock_guard<std::mutex> held(FState->lock);
        if (!final && FState->committed > 0)
            return false;
        FState->committed = 0;
        ++FState->generation;
        return true;
    }
    QThreadPool* Pool() const { return FPool ? FPool : QThreadPool::globalInstance(); }

    QObject* FReceiver;
    QThreadPool* FPool;
    std::shared_ptr<TState> FState;
};
