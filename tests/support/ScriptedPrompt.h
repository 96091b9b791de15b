#pragma once
// Scripted answers for the prompt interface: records every message and
// question as it is asked, and answers from the event loop as a user would,
// one prompt at a time in the order asked. Questions take their answers from
// a queue (default: the given fallback), choices from a queue of their own
// (default: the default button, as Enter); messages are answered OK. Held, a
// prompt stays up until the test answers it, so the test sees what arrives
// meanwhile.
#include "iiif/Prompt.h"

#include <QList>
#include <QMutex>
#include <QStringList>

class TScriptedPrompt final : public TPromptQueue {
public:
    explicit TScriptedPrompt(bool install = true);
    ~TScriptedPrompt() override;

    void QueueAnswer(bool yes);
    // The next choice is answered with this button's index; -1 is its close box.
    void QueueChoice(int index);
    void SetDefaultAnswer(bool yes) { FDefault = yes; }
    QStringList Messages() const;      // message boxes
    QStringList Questions() const;     // OK/Cancel and Yes/No questions, and choices
    // Choices, each as its text and its buttons, the default one marked:
    // "text [Save|*Keep for later|Discard]".
    QStringList Choices() const;
    QStringList Notifications() const; // OK-only question windows
    // Every prompt in the order asked, each as "message: ", "question: ", "notify: " + text,
    // or "choice: " + the choice as in Choices().
    QStringList Log() const;
    // Every prompt in the order it was put up, as in Log().
    QStringList Shown() const;
    // The prompt up now, as in Log(); empty when none is.
    QString Up() const;
    // Nothing is up and nothing waits.
    bool Idle() const { return !Busy() && Waiting() == 0; }
    void Clear();

    // Held: a prompt stays up until Answer(); released, the one up is answered
    // from the event loop as the others are.
    void SetHolding(bool hold);
    // Answers the prompt up now (OK / Yes when true).
    void Answer(bool yes);
    // Answers the choice up now with this button's index (-1: its close box).
    void AnswerChoice(int index);

protected:
    void Asked(const TEntry& entry) override;
    void Show(const TEntry& entry) override;
    void TakeDown() override;

private:
    static QString Line(const TEntry& entry);
    static QString ChoiceLine(const TEntry& entry);
    void Deliver();

    mutable QMutex FLock;
    bool FInstalled;
    bool FDefault = false;
    bool FHolding = false;
    bool FQuestionUp = false;
    bool FChoiceUp = false;
    quint64 FShowing = 0; // the showing an answer on its way belongs to
    QList<bool> FAnswers;
    QList<int> FChoices;
    QStringList FChoiceLines;
    QStringList FMessages;
    QStringList FQuestions;
    QStringList FNotifications;
    QStringList FLog;
    QStringList FShown;
    QString FUp;
};
