#pragma once
// The one way the program tells the user something or asks a question.
//
// The main window installs an implementation that shows real dialogs; tests
// install scripted answers and read back what was shown. Without an installed
// prompt, messages go to stderr and questions are answered "no".
#include <QString>

class IPrompt {
public:
    virtual ~IPrompt() = default;
    // A modal message box with the text and an OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // The question window with OK and Cancel (Cancel focused); true on OK.
    virtual bool Ask(const QString& text) = 0;
    // The question window in its OK-only form.
    virtual void Notify(const QString& text) { ShowMessage(text); }
    // A message box with "Yes" and "No"; true on Yes.
    virtual bool AskYesNo(const QString& text) { return Ask(text); }
};

// The installed prompt (never null). Installing nullptr restores the default.
IPrompt& Prompt();
void SetPrompt(IPrompt* prompt);
