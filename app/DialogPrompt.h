#pragma once
// The prompt interface with real windows: message boxes, and the main
// window's question window for questions and OK-only notices. Every one is
// window-modal and opened without an event loop of its own; the answer comes
// through the queue of TPromptQueue, one prompt at a time.
#include "iiif/Prompt.h"

#include <QPointer>

class QDialog;
class TMainForm;

class TDialogPrompt final : public TPromptQueue {
public:
    explicit TDialogPrompt(TMainForm* form)
        : FForm(form)
    {
    }
    ~TDialogPrompt() override;

    // The dialog up now (for tests), or null.
    QDialog* Current() const { return FUp; }

protected:
    void Show(const TEntry& entry) override;
    void TakeDown() override;

private:
    // acceptedResult: the dialog's result that means OK; -1 for a choice.
    void Open(QDialog* dialog, bool ownDialog, int acceptedResult);

    QPointer<TMainForm> FForm;
    QPointer<QDialog> FUp;
    // The entry that waits for the about box to close.
    QMetaObject::Connection FAboutClosed;
};
