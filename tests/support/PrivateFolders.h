#pragma once
#include <QString>

namespace testmain {

// Settings, data, cache and state folders of the program's own, removed when
// it ends: a test or a benchmark never reads or writes the user's (their
// recent documents, journals, window settings). Made first thing in main,
// before the application object; the programs it starts inherit them.
class TPrivateFolders {
public:
    TPrivateFolders();
    ~TPrivateFolders();
    TPrivateFolders(const TPrivateFolders&) = delete;
    TPrivateFolders& operator=(const TPrivateFolders&) = delete;
    const QString& Root() const { return FRoot; }

private:
    QString FRoot;
};
} // namespace testmain
