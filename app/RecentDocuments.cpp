/*
 * Keeps the recent list in a settings array and writes it on one background thread. Each write is
 * first recorded, under a mutex, in a process-wide pending table keyed by settings file name.
 * Entries answers from that table while a write for its file is queued or running. The writer
 * removes the record only if no later write for that file has replaced it.
 */
#include "app/RecentDocuments.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QThreadPool>

namespace {

// Function-local static holding the process-wide replacement store; empty until SetSettingsStore
// gives one.
TSettingsStore& Store()
{
    static TSettingsStore store;
    return store;
}

const QString GroupName = QStringLiteral("RecentDocuments");

// One thread writes, so writes land in the order they were asked for.
QThreadPool& Writer()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // outlives every list; never destroyed
        // One thread keeps writes in order. After 5000 ms idle the thread expires, and a later
        // write starts a new one.
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

// The entries being written, by settings file, with the number of the write.
struct TPendingWrite {
    quint64 number = 0;
    QList<TRecentDocument> entries;
};
QMutex PendingMutex;
QHash<QString, TPendingWrite>& Pending()
{
    static QHash<QString, TPendingWrite> pending;
    return pending;
}
quint64 LastWriteNumber = 0; // under PendingMutex

void WriteEntries(QSettings& settings, const QList<TRecentDocument>& entries)
{
    // The old group is removed first, so no entries beyond the new count survive from a longer
    // list.
    settings.remove(GroupName);
    settings.beginWriteArray(GroupName, int(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("title"), entries[i].title);
        settings.setValue(QStringLiteral("url"), entries[i].url);
    }
    settings.endArray();
    settings.sync();
}

} // namespace

void SetSettingsStore(TSettingsStore store) { Store() = std::move(store); }

// The store in use now, to be called later from any thread.
static TSettingsStore CurrentStore()
{
    if (Store())
        return Store();
    // Without a replacement store, each call opens the user's own settings afresh.
    return [] { return std::make_unique<QSettings>(QStringLiteral("Folianne"), QStringLiteral("Folianne")); };
}

std::unique_ptr<QSettings> OpenSettings() { return CurrentStore()(); }

TRecentDocuments::TRecentDocuments(TSettingsStore store)
    : FStore(std::move(store))
{
}

TRecentDocuments::~TRecentDocuments() { WaitForWrites(); }

void TRecentDocuments::WaitForWrites() { Writer().waitForDone(); }

std::unique_ptr<QSettings> TRecentDocuments::Open() const { return FStore ? FStore() : OpenSettings(); }

QList<TRecentDocument> TRecentDocuments::Entries() const
{
    QList<TRecentDocument> entries;
    auto settings = Open();
    {
        QMutexLocker lock(&PendingMutex);
        // Entries not yet written are returned from the pending table as they were queued. The key
        // is the file name, so lists with different stores on one file see each other's writes.
        const auto pending = Pending().constFind(settings->fileName());
        if (pending != Pending().constEnd())
            return pending->entries;
    }
    const int count = settings->beginReadArray(GroupName);
    // Stops at MaxEntries even when the stored array holds more, and skips entries without an
    // address.
    for (int i = 0; i < count && entries.size() < MaxEntries; ++i) {
        settings->setArrayIndex(i);
        TRecentDocument entry{settings->value(QStringLiteral("title")).toString(),
                              settings->value(QStringLiteral("url")).toString()};
        if (!entry.url.isEmpty())
            entries.append(entry);
    }
    settings->endArray();
    return entries;
}

void TRecentDocuments::Add(const QString& title, const QString& url)
{
    if (url.trimmed().isEmpty())
        return;
    QList<TRecentDocument> entries = Entries();
    // Example: with [A, B, C], adding B gives [B, A, C]. The match is on the exact url, untrimmed.
    entries.removeIf([&url](const TRecentDocument& e) { return e.url == url; });
    // A document's label can be any length: what is kept of it is bounded.
    entries.prepend({title.simplified().left(MaxTitleChars), url});
    while (entries.size() > MaxEntries)
        entries.removeLast();
    Write(entries);
}

void TRecentDocuments::Clear() { Write({}); }

void TRecentDocuments::Write(const QList<TRecentDocument>& entries)
{
    // The store is taken now: the one in use when the change was made.
    TSettingsStore store = FStore ? FStore : CurrentStore();
    // The store is opened here only to learn the file name that keys the pending table.
    const QString file = store()->fileName();
    quint64 number = 0;
    {
        QMutexLocker lock(&PendingMutex);
        // Numbers only grow, so a later write to the same file replaces an earlier one's record.
        number = ++LastWriteNumber;
        Pending().insert(file, TPendingWrite{number, entries});
    }
    Writer().start([store = std::move(store), file, number, entries] {
        auto settings = store();
        WriteEntries(*settings, entries);
        QMutexLocker lock(&PendingMutex);
        const auto pending = Pending().constFind(file);
        // A newer write to this file has its own record, which is left in place for Entries to
        // read.
        if (pending != Pending().constEnd() && pending->number == number)
            Pending().erase(pending);
    });
}
