#pragma once
// Scripted answers for the prompt interface: records every message and
// question, answers questions from a queue (default: the given fallback).
#include "iiif/Prompt.h"

#include <QMutex>
#include <QStringList>
#include <QList>

class TScriptedPrompt final : public IPrompt {
public:
    explicit TScriptedPrompt(bool install = true);
    ~TScriptedPrompt() override;

    void ShowMessage(const QString& text) override;
    bool Ask(const QString& text) override;
    void Notify(const QString& text) override;
    bool AskYesNo(const QString& text) override;

    void QueueAnswer(bool yes);
    void SetDefaultAnswer(bool yes) { FDefault = yes; }
    QStringList Messages() const;      // message boxes
    QStringList Questions() const;     // OK/Cancel and Yes/No questions
    QStringList Notifications() const; // OK-only question windows
    // Every prompt in order, each as "message: ", "question: ", "notify: " + text.
    QStringList Log() const;
    void Clear();

private:
    mutable QMutex FLock;
    bool FInstalled;
    bool FDefault = false;
    QList<bool> FAnswers;
    QStringList FMessages;
    QStringList FQuestions;
    QStringList FNotifications;
    QStringList FLog;
};
