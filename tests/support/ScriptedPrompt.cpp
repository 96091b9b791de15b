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
    FLog.append(QStringLiteral("message: ") + text);
}

void TScriptedPrompt::Notify(const QString& text)
{
    QMutexLocker lock(&FLock);
    FNotifications.append(text);
    FLog.append(QStringLiteral("notify: ") + text);
}

bool TScriptedPrompt::AskYesNo(const QString& text) { return Ask(text); }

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

bool TScriptedPrompt::Ask(const QString& text)
{
    QMutexLocker lock(&FLock);
    FQuestions.append(text);
    FLog.append(QStringLiteral("question: ") + text);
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
    FNotifications.clear();
    FLog.clear();
    FAnswers.clear();
}
