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
    // A modal question; true when the user agrees (OK / Yes).
    virtual bool Ask(const QString& text) = 0;
};

// The installed prompt (never null). Installing nullptr restores the default.
IPrompt& Prompt();
void SetPrompt(IPrompt* prompt);
