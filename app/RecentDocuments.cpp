#include "app/RecentDocuments.h"

#include <QSettings>

namespace {

TSettingsStore& Store()
{
    static TSettingsStore store;
    return store;
}

const QString GroupName = QStringLiteral("RecentDocuments");

} // namespace

void SetSettingsStore(TSettingsStore store) { Store() = std::move(store); }

std::unique_ptr<QSettings> OpenSettings()
{
    if (Store())
        return Store()();
    return std::make_unique<QSettings>(QStringLiteral("Folianne"), QStringLiteral("Folianne"));
}

TRecentDocuments::TRecentDocuments(TSettingsStore store)
    : FStore(std::move(store))
{
}

std::unique_ptr<QSettings> TRecentDocuments::Open() const { return FStore ? FStore() : OpenSettings(); }

QList<TRecentDocument> TRecentDocuments::Entries() const
{
    QList<TRecentDocument> entries;
    auto settings = Open();
    const int count = settings->beginReadArray(GroupName);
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
    entries.removeIf([&url](const TRecentDocument& e) { return e.url == url; });
    entries.prepend({title, url});
    while (entries.size() > MaxEntries)
        entries.removeLast();
    Write(entries);
}

void TRecentDocuments::Clear() { Write({}); }

void TRecentDocuments::Write(const QList<TRecentDocument>& entries)
{
    auto settings = Open();
    settings->remove(GroupName);
    settings->beginWriteArray(GroupName, int(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("title"), entries[i].title);
        settings->setValue(QStringLiteral("url"), entries[i].url);
    }
    settings->endArray();
    settings->sync();
}
