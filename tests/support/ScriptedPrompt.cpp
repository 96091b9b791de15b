#include "support/ScriptedPrompt.h"

#include <QMutexLocker>

TScriptedPrompt::TScriptedPrompt(bool install)
    : FInstalled(install)
{
    if (install)
        SetPrompt(this);
}

TScriptedPrompt::~TScriptedPrompt()
{
    if (FInstalled && &Prompt() == this)
        SetPrompt(nullptr);
}

QString TScriptedPrompt::Line(const TEntry& entry)
{
    switch (entry.kind) {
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
        FQuestionUp = entry.kind == TKind::Question || entry.kind == TKind::YesNo;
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
    ++FShowing;
    Answered(yes);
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
    if (!hold && Busy())
        Deliver();
}

void TScriptedPrompt::QueueAnswer(bool yes)
{
    QMutexLocker lock(&FLock);
    FAnswers.append(yes);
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

void TScriptedPrompt::Clear()
{
    QMutexLocker lock(&FLock);
    FMessages.clear();
    FQuestions.clear();
    FNotifications.clear();
    FLog.clear();
    FShown.clear();
    FAnswers.clear();
}
