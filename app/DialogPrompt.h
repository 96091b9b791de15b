#pragma once
// The prompt interface with real windows: message boxes, and the main
// window's question window for questions and OK-only notices.
#include "iiif/Prompt.h"

#include <QPointer>

class TMainForm;

class TDialogPrompt final : public IPrompt {
public:
    explicit TDialogPrompt(TMainForm* form)
        : FForm(form)
    {
    }
    void ShowMessage(const QString& text) override;
    bool Ask(const QString& text) override;
    void Notify(const QString& text) override;
    bool AskYesNo(const QString& text) override;

private:
    QPointer<TMainForm> FForm;
};
