/*
 * Answers prompts from a script for tests. Asked records each prompt in its per-kind list and the
 * log. Show marks it as up and, unless held, posts Deliver to the event loop, which takes the next
 * queued answer or choice and calls Answer or AnswerChoice. FShowing numbers each showing, and
 * Answer, AnswerChoice and TakeDown bump it, so a delivery posted for an earlier showing does
 * nothing. FLock guards the lists and the text of the prompt up now.
 */
#include "support/ScriptedPrompt.h"

#include <QMutexLocker>

TScriptedPrompt::TScriptedPrompt(bool install)
    : FInstalled(install)
{
    // Only an installed instance calls SetPrompt with itself. The destructor clears it only while
    // Prompt() is still this object, so a prompt installed later is left in place.
    if (install)
        SetPrompt(this);
}

TScriptedPrompt::~TScriptedPrompt()
{
    if (FInstalled && &Prompt() == this)
        SetPrompt(nullptr);
}

QString TScriptedPrompt::ChoiceLine(const TEntry& entry)
{
    QStringList buttons = entry.buttons;
    // An out-of-range default marks nothing. For example, "Close?" with buttons Save and Keep and
    // default 1 gives "Close? [Save|*Keep]".
    if (entry.defaultButton >= 0 && entry.defaultButton < buttons.size())
        buttons[entry.defaultButton].prepend(QLatin1Char('*'));
    return entry.text + QStringLiteral(" [") + buttons.join(QLatin1Char('|')) + QLatin1Char(']');
}

QString TScriptedPrompt::Line(const TEntry& entry)
{
    switch (entry.kind) {
    case TKind::Choice:
        return QStringLiteral("choice: ") + ChoiceLine(entry);
    case TKind::Message:
        return QStringLiteral("message: ") + entry.text;
    case TKind::Notice:
        return QStringLiteral("notify: ") + entry.text;
    default:
        return QStringLiteral("question: ") + entry.text;
    }
}

void TScriptedPrompt::Asked(const TEntry& entry)
{
    QMutexLocker lock(&FLock);
    switch (entry.kind) {
    case TKind::Message:
        FMessages.append(entry.text);
        break;
    case TKind::Notice:
        FNotifications.append(entry.text);
        break;
    case TKind::Choice:
        FQuestions.append(entry.text);
        FChoiceLines.append(ChoiceLine(entry));
        break;
    default:
        FQuestions.append(entry.text);
        break;
    }
    FLog.append(Line(entry));
}

void TScriptedPrompt::Show(const TEntry& entry)
{
    {
        QMutexLocker lock(&FLock);
        FUp = Line(entry);
        FShown.append(FUp);
        // Only Question and YesNo take queued answers; any other non-choice kind is answered true.
        FQuestionUp = entry.kind == TKind::Question || entry.kind == TKind::YesNo;
        FChoiceUp = entry.kind == TKind::Choice;
    }
    ++FShowing;
    if (!FHolding)
        Deliver();
}

void TScriptedPrompt::Deliver()
{
    // The answer comes from the event loop, as a user's click does.
    QMetaObject::invokeMethod(Anchor(), [this, showing = FShowing] {
        if (showing != FShowing || !Busy())
            return; // taken down, or answered by the test meanwhile
        bool yes = true;
        {
            QMutexLocker lock(&FLock);
            if (FChoiceUp) {
                // No choice queued: the default button, as Enter presses it.
                const bool queued = !FChoices.isEmpty();
                // With nothing queued, the 0 is unused, because Answer(true) is called instead.
                const int index = queued ? FChoices.takeFirst() : 0;
                // Unlocked before answering, because Answer and AnswerChoice take FLock
                // themselves.
                lock.unlock();
                if (queued)
                    AnswerChoice(index);
                else
                    Answer(true);
                return;
            }
            if (FQuestionUp)
                yes = FAnswers.isEmpty() ? FDefault : FAnswers.takeFirst();
        }
        Answer(yes);
    }, Qt::QueuedConnection);
}

void TScriptedPrompt::Answer(bool yes)
{
    if (!Busy())
        return;
    {
        QMutexLocker lock(&FLock);
        FUp.clear();
    }
    // Bumped before Answered, so a delivery still queued for this showing sees a different number
    // and returns.
    ++FShowing;
    Answered(yes);
}

void TScriptedPrompt::AnswerChoice(int index)
{
    if (!Busy())
        return;
    {
        QMutexLocker lock(&FLock);
        FUp.clear();
    }
    ++FShowing;
    Chosen(index);
}

void TScriptedPrompt::TakeDown()
{
    QMutexLocker lock(&FLock);
    FUp.clear();
    ++FShowing;
}

void TScriptedPrompt::SetHolding(bool hold)
{
    FHolding = hold;
    // Releasing the hold delivers the prompt already up, as if it had just been shown.
    if (!hold && Busy())
        Deliver();
}

void TScriptedPrompt::QueueAnswer(bool yes)
{
    QMutexLocker lock(&FLock);
    FAnswers.append(yes);
}

void TScriptedPrompt::QueueChoice(int index)
{
    QMutexLocker lock(&FLock);
    FChoices.append(index);
}

QStringList TScriptedPrompt::Choices() const
{
    QMutexLocker lock(&FLock);
    return FChoiceLines;
}

QStringList TScriptedPrompt::Messages() const
{
    QMutexLocker lock(&FLock);
    return FMessages;
}

QStringList TScriptedPrompt::Questions() const
{
    QMutexLocker lock(&FLock);
    return FQuestions;
}

QStringList TScriptedPrompt::Notifications() const
{
    QMutexLocker lock(&FLock);
    return FNotifications;
}

QStringList TScriptedPrompt::Log() const
{
    QMutexLocker lock(&FLock);
    return FLog;
}

QStringList TScriptedPrompt::Shown() const
{
    QMutexLocker lock(&FLock);
    return FShown;
}

QString TScriptedPrompt::Up() const
{
    QMutexLocker lock(&FLock);
    return FUp;
}

// FDefault, FHolding and the prompt up now are left as they are.
void TScriptedPrompt::Clear()
{
    QMutexLocker lock(&FLock);
    FMessages.clear();
    FQuestions.clear();
    FNotifications.clear();
    FLog.clear();
    FShown.clear();
    FAnswers.clear();
    FChoices.clear();
    FChoiceLines.clear();
}
