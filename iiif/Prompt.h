#pragma once
// The one way the program tells the user something or asks a question.
//
// The main window installs an implementation that shows real dialogs; tests
// install scripted answers and read back what was shown. Without an installed
// prompt, messages go to stderr and questions are answered "no".
//
// Nothing here waits for the user: a question returns at once and its answer
// comes later, from the event loop. Prompts never stack: one is up at a time,
// the others wait for it in the order they were asked, so a question's text
// and buttons never change under the user.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

class IPrompt {
public:
    using TAnswered = std::function<void(bool)>;
    virtual ~IPrompt() = default;
    // A message box with the text and an OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // The question window with OK and Cancel (Cancel focused); `answered` gets
    // true on OK. It runs from the event loop, and never once `context` is gone.
    virtual void Ask(const QString& text, QObject* context, TAnswered answered) = 0;
    // The question window in its OK-only form.
    virtual void Notify(const QString& text) { ShowMessage(text); }
    // A message box with "Yes" and "No"; `answered` gets true on Yes.
    virtual void AskYesNo(const QString& text, QObject* context, TAnswered answered)
    {
        Ask(text, context, std::move(answered));
    }
    // A question with buttons of its own: `chosen` gets the index of the
    // button pressed, or -1 when the window was closed by its close box or Esc
    // (the user did not choose). The default button is focused and is the one
    // Enter presses. It runs from the event loop, and never once `context` is
    // gone. Without a window to show it in, the question is shown as a message
    // and answered -1.
    using TChosen = std::function<void(int)>;
    virtual void Choose(const QString& text, const QStringList& buttons, int defaultButton, QObject* context,
                        TChosen chosen)
    {
        Q_UNUSED(buttons);
        Q_UNUSED(defaultButton);
        ShowMessage(text);
        WhenAnswered(context, [chosen = std::move(chosen)] {
            if (chosen)
                chosen(-1);
        });
    }
    // Runs `then` once every prompt asked so far has been answered (from the
    // event loop; never once `context` is gone).
    virtual void WhenAnswered(QObject* context, std::function<void()> then) = 0;
    // The window that asked is going: the prompt up is taken down and those
    // waiting are dropped; none of their answers runs.
    virtual void Withdraw() {}
};

// The installed prompt (never null). Installing nullptr restores the default.
IPrompt& Prompt();
void SetPrompt(IPrompt* prompt);

// Prompts one at a time, in the order asked. An implementation shows one
// entry (Show) and reports its answer (Answered); the next entry is shown from
// the event loop once the answer's continuation has run. Entries are taken
// on the thread that made the queue; questions whose context is gone by
// their turn are skipped.
class TPromptQueue : public IPrompt {
public:
    enum class TKind { Message, Question, Notice, YesNo, Choice, Barrier };
    struct TEntry {
        TKind kind = TKind::Message;
        QString text;
        bool guarded = false; // a context was given: the entry goes with it
        QPointer<QObject> context;
        TAnswered answered;
        // A choice: its buttons, the default one, and what gets the index chosen.
        QStringList buttons;
        int defaultButton = 0;
        TChosen chosen;
    };

    TPromptQueue();
    ~TPromptQueue() override;

    void ShowMessage(const QString& text) override;
    void Ask(const QString& text, QObject* context, TAnswered answered) override;
    void Notify(const QString& text) override;
    void AskYesNo(const QString& text, QObject* context, TAnswered answered) override;
    void Choose(const QString& text, const QStringList& buttons, int defaultButton, QObject* context,
                TChosen chosen) override;
    void WhenAnswered(QObject* context, std::function<void()> then) override;
    void Withdraw() override;

    // An entry is up and not yet answered.
    bool Busy() const { return FUp.has_value(); }
    int Waiting() const { return int(FWaiting.size()); }

protected:
    // Records the entry as it is asked (any thread; default: nothing).
    virtual void Asked(const TEntry& entry) { Q_UNUSED(entry); }
    // Puts the entry up; the implementation calls Answered() once it has its answer.
    virtual void Show(const TEntry& entry) = 0;
    // Takes the entry up down without an answer (Withdraw).
    virtual void TakeDown() {}
    // The entry up was answered: its continuation runs, and the next entry comes from the event loop.
    void Answered(bool yes);
    // The choice up was answered with this button's index (-1: closed without one).
    // An entry of another kind takes a button as OK, -1 as Cancel.
    void Chosen(int index);
    // The thread's object that carries the queue's deliveries.
    QObject* Anchor() { return &FAnchor; }

private:
    void Enqueue(TEntry entry);
    void ShowNext();
    void ScheduleNext();
    // Takes the entry up down and runs its continuation with the answer.
    void Finish(const std::function<void(TEntry&)>& answer);

    QObject FAnchor;
    std::deque<TEntry> FWaiting;
    std::optional<TEntry> FUp;
    bool FScheduled = false;
};
