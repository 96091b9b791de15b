#include "iiif/Prompt.h"

#include <QTextStream>
#include <atomic>
#include <cstdio>

namespace {

class StderrPrompt final : public IPrompt {
public:
    void ShowMessage(const QString& text) override
    {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
    bool Ask(const QString& text) override
    {
        ShowMessage(text);
        return false;
    }
};

StderrPrompt defaultPrompt;
std::atomic<IPrompt*> installed{nullptr};

} // namespace

IPrompt& Prompt()
{
    IPrompt* p = installed.load();
    return p ? *p : defaultPrompt;
}

void SetPrompt(IPrompt* prompt) { installed.store(prompt); }
