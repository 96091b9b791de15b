/*
 * Provides the fallback prompt, the switch that installs another one, and TPromptQueue, which
 * shows prompts one at a time. The fallback prints to stderr and answers every question "no"
 * through the event loop. In the queue, Enqueue records each entry, moves it to the anchor's
 * thread and appends it to FWaiting. ShowNext then takes entries until one is up, running barriers
 * and skipping entries whose asker is gone. Answered and Chosen both go through Finish, which
 * clears the entry that is up, schedules the next one and only then runs the answer's
 * continuation.
 */
#include "iiif/Prompt.h"

#include "iiif/Errors.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace {

// Notify, AskYesNo and Choose come from IPrompt's defaults, which call ShowMessage, Ask and
// WhenAnswered here, so a choice ends in -1 from the event loop.
class StderrPrompt final : public IPrompt {
public:
    void ShowMessage(const QString& text) override
    {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
    void Ask(const QString& text, QObject* context, TAnswered answered) override
    {
        ShowMessage(text);
        // The "no" is queued rather than given at once, so the caller sees it arrive later, just
        // as a dialog's answer would.
        Later(context, [answered = std::move(answered)] {
            if (answered)
                answered(false);
        });
    }
    void WhenAnswered(QObject* context, std::function<void()> then) override { Later(context, std::move(then)); }

private:
    // From the event loop, as the dialogs' answers come; at once without one.
    static void Later(QObject* context, std::function<void()> f)
    {
        // Without a context the application object carries the call; with no application there is
        // no event loop, so f runs synchronously inside the call.
        QObject* target = context ? context : QCoreApplication::instance();
        if (!target) {
            if (f)
                f();
            return;
        }
        QMetaObject::invokeMethod(target, [f = std::move(f)] {
            if (f)
                f();
        }, Qt::QueuedConnection);
    }
};

// A static default lets Prompt() always return a usable object; the installed pointer is atomic so
// installing and reading may happen on different threads, and the installed object stays the
// caller's.
StderrPrompt defaultPrompt;
std::atomic<IPrompt*> installed{nullptr};

} // namespace

IPrompt& Prompt()
{
    IPrompt* p = installed.load();
    return p ? *p : defaultPrompt;
}

void SetPrompt(IPrompt* prompt) { installed.store(prompt); }

TPromptQueue::TPromptQueue() = default;
TPromptQueue::~TPromptQueue() = default;

void TPromptQueue::ShowMessage(const QString& text) { Enqueue(TEntry{TKind::Message, text, false, nullptr, {}}); }

void TPromptQueue::Notify(const QString& text) { Enqueue(TEntry{TKind::Notice, text, false, nullptr, {}}); }

void TPromptQueue::Ask(const QString& text, QObject* context, TAnswered answered)
{
    // guarded remembers that a context was given: the QPointer becomes null when that object is
    // destroyed, so guarded and null means the asker is gone, while an entry asked without a
    // context is never skipped.
    Enqueue(TEntry{TKind::Question, text, context != nullptr, context, std::move(answered)});
}

void TPromptQueue::AskYesNo(const QString& text, QObject* context, TAnswered answered)
{
    Enqueue(TEntry{TKind::YesNo, text, context != nullptr, context, std::move(answered)});
}

void TPromptQueue::Choose(const QString& text, const QStringList& buttons, int defaultButton, QObject* context,
                          TChosen chosen)
{
    TEntry entry{TKind::Choice, text, context != nullptr, context, {}};
    entry.buttons = buttons;
    // Clamps the default into the button range: with 3 buttons, 5 becomes 2; with no buttons,
    // qMax(0, -1) gives 0.
    entry.defaultButton = qBound(0, defaultButton, qMax(0, int(buttons.size()) - 1));
    entry.chosen = std::move(chosen);
    Enqueue(std::move(entry));
}

void TPromptQueue::WhenAnswered(QObject* context, std::function<void()> then)
{
    // A barrier is a bool continuation that ShowNext calls with true once every earlier entry has
    // left the queue.
    Enqueue(TEntry{TKind::Barrier, QString(), context != nullptr, context, [then = std::move(then)](bool) {
                       if (then)
                           then();
                   }});
}

void TPromptQueue::Enqueue(TEntry entry)
{
    // Asked sees the entry on the caller's thread, before any hop; barriers are not recorded.
    if (entry.kind != TKind::Barrier)
        Asked(entry);
    // FAnchor lives on the thread that made the queue, so FWaiting and FUp are only touched there.
    if (QThread::currentThread() != FAnchor.thread()) {
        // Asked from another thread: the entry joins the queue on the queue's own.
        QMetaObject::invokeMethod(&FAnchor, [this, entry = std::move(entry)]() mutable {
            FWaiting.push_back(std::move(entry));
            if (!FUp)
                ScheduleNext();
        }, Qt::QueuedConnection);
        return;
    }
    FWaiting.push_back(std::move(entry));
    // While an entry is up, Finish's ScheduleNext shows this one later; while a call is scheduled,
    // that call will take it.
    if (FUp || FScheduled)
        return;
    // Nothing is up: a prompt comes at once; a wait for the answers ends from the event loop.
    if (FWaiting.back().kind == TKind::Barrier)
        ScheduleNext();
    else
        ShowNext();
}

void TPromptQueue::ScheduleNext()
{
    if (FScheduled)
        return;
    FScheduled = true;
    QMetaObject::invokeMethod(&FAnchor, [this] {
        FScheduled = false;
        ShowNext();
    }, Qt::QueuedConnection);
}

void TPromptQueue::ShowNext()
{
    while (!FUp && !FScheduled && !FWaiting.empty()) {
        TEntry entry = std::move(FWaiting.front());
        FWaiting.pop_front();
        if (entry.guarded && !entry.context)
            continue; // its asker is gone: nobody would hear the answer
        if (entry.kind == TKind::Barrier) {
            entry.answered(true);
            continue;
        }
        // FUp is set before Show, so Show may answer synchronously; Finish then sets FScheduled,
        // which ends this loop, and the next entry comes from the event loop.
        FUp = std::move(entry);
        Show(*FUp);
    }
}

void TPromptQueue::Answered(bool yes)
{
    // A choice answered through Answered gets its default button for yes and -1 for no.
    Finish([yes](TEntry& entry) {
        if (entry.kind == TKind::Choice) {
            if (entry.chosen)
                entry.chosen(yes ? entry.defaultButton : -1);
        } else if (entry.answered) {
            entry.answered(yes);
        }
    });
}

void TPromptQueue::Chosen(int index)
{
    Finish([index](TEntry& entry) {
        if (entry.kind == TKind::Choice) {
            if (entry.chosen)
                entry.chosen(index >= 0 && index < entry.buttons.size() ? index : -1);
        } else if (entry.answered) {
            entry.answered(index >= 0);
        }
    });
}

void TPromptQueue::Finish(const std::function<void(TEntry&)>& answer)
{
    if (!FUp)
        return;
    // The entry is cleared and the next one scheduled before the continuation runs, so prompts it
    // asks wait their turn instead of showing inside it.
    TEntry entry = std::move(*FUp);
    FUp.reset();
    ScheduleNext();
    if (entry.guarded && !entry.context)
        return;
    try {
        answer(entry);
    } catch (const std::exception& e) {
        // An exception from a continuation becomes a message in this same queue.
        ShowMessage(ExceptionMessage(e));
    }
}

void TPromptQueue::Withdraw()
{
    // Neither the waiting entries nor the one up get their continuation; TakeDown only removes the
    // shown entry.
    FWaiting.clear();
    if (FUp) {
        FUp.reset();
        TakeDown();
    }
}
