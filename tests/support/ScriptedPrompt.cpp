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

void TScriptedPrompt::ShowMessage(const QString& text)
{
    QMutexLocker lock(&FLock);
    FMessages.append(text);
}

bool TScriptedPrompt::Ask(const QString& text)
{
    QMutexLocker lock(&FLock);
    FQuestions.append(text);
    return FAnswers.isEmpty() ? FDefault : FAnswers.takeFirst();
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

void TScriptedPrompt::Clear()
{
    QMutexLocker lock(&FLock);
    FMessages.clear();
    FQuestions.clear();
    FAnswers.clear();
}
