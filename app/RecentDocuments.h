#pragma once
// The documents opened last, newest first, kept in the reader's settings
// (organization and application "Folianne") so that they outlive the window.
//
// Where the settings live can be changed: tests point the reader at a file
// of their own (SetSettingsStore), or give one list a store of its own.
//
// Writing settings waits on the disk (the file is synced), so the list is
// written off the calling thread, one write after another in the order they
// were asked for; until a write has landed, every list of the process reads
// the entries it is writing.
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QSettings;

// Opens the settings the reader keeps between runs.
using TSettingsStore = std::function<std::unique_ptr<QSettings>()>;
// Replaces the reader's settings store for every later use; empty: the
// user's own settings again.
void SetSettingsStore(TSettingsStore store);
std::unique_ptr<QSettings> OpenSettings();

struct TRecentDocument {
    QString title;
    QString url;
    bool operator==(const TRecentDocument&) const = default;
};

class TRecentDocuments {
public:
    static constexpr int MaxEntries = 10;
    static constexpr int MaxTitleChars = 200;

    // store: where the list is kept; empty: OpenSettings().
    explicit TRecentDocuments(TSettingsStore store = {});
    ~TRecentDocuments(); // after the writes asked for so far

    TRecentDocuments(const TRecentDocuments&) = delete;
    TRecentDocuments& operator=(const TRecentDocuments&) = delete;

    // Newest first, at most MaxEntries; read from the store every time, so
    // that windows sharing a store see each other's entries.
    QList<TRecentDocument> Entries() const;
    // The document goes to the top; an entry with the same address goes from
    // lower down; the oldest beyond MaxEntries are dropped. An empty address
    // is not recorded.
    void Add(const QString& title, const QString& url);
    void Clear();

    // Waits until every write asked for in this process has landed.
    static void WaitForWrites();

private:
    std::unique_ptr<QSettings> Open() const;
    void Write(const QList<TRecentDocument>& entries);

    TSettingsStore FStore;
};
