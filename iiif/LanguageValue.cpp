#include "iiif/LanguageValue.h"

#include "iiif/JsonUtils.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <optional>

namespace {

// One object of a value: its entry, or nullopt when it cannot be read.
std::optional<TLanguageText> ReadTagged(const json::object& tagged)
{
    const json::value* text = jsonutil::Find(tagged, "@value");
    if (!text || text->is_null() || text->is_object() || text->is_array())
        return std::nullopt;
    TLanguageText entry{jsonutil::ValueAsText(*text), QString()};
    if (const json::value* language = jsonutil::Find(tagged, "@language"); language && !language->is_null()) {
        if (!language->is_string())
            return std::nullopt;
        entry.language = jsonutil::ToQ(language->get_string());
    }
    return entry;
}

// Reads one string or object into entries; false when it cannot be read.
bool ReadEntry(const json::value& element, QList<TLanguageText>& entries)
{
    if (element.is_string()) {
        entries.append({jsonutil::ToQ(element.get_string()), QString()});
        return true;
    }
    if (const json::object* tagged = element.if_object()) {
        if (auto entry = ReadTagged(*tagged)) {
            entries.append(std::move(*entry));
            return true;
        }
    }
    return false;
}

QStringList Normalized(const QStringList& languages)
{
    QStringList parts;
    for (const QString& language : languages) {
        const QString part = LanguagePart(language);
        if (!part.isEmpty() && !parts.contains(part))
            parts.append(part);
    }
    return parts;
}

QMutex gPreferredLock;
std::optional<QStringList> gPreferred; // unset: SystemLanguages()

} // namespace

QList<TLanguageText> ReadLanguageValue(const json::value& value, bool* complete)
{
    QList<TLanguageText> entries;
    bool readAll = true;
    if (const json::array* elements = value.if_array()) {
        for (const json::value& element : *elements)
            if (!element.is_null() && !ReadEntry(element, entries))
                readAll = false;
    } else if (!value.is_null()) {
        readAll = ReadEntry(value, entries);
    }
    if (complete)
        *complete = readAll;
    return entries;
}

QStringList ChooseLanguageTexts(const QList<TLanguageText>& entries, const QStringList& wanted)
{
    if (entries.isEmpty())
        return {};
    auto inLanguage = [&entries](const QString& part) {
        QStringList texts;
        for (const TLanguageText& entry : entries)
            if (LanguagePart(entry.language) == part)
                texts.append(entry.text);
        return texts;
    };
    for (const QString& part : Normalized(wanted)) {
        const QStringList texts = inLanguage(part);
        if (!texts.isEmpty())
            return texts;
    }
    // Untagged entries, then the first entry's language (which is then tagged).
    const QStringList untagged = inLanguage(QString());
    return untagged.isEmpty() ? inLanguage(LanguagePart(entries.front().language)) : untagged;
}

QStringList ChooseLanguageTexts(const json::value& value, const QStringList& wanted)
{
    return ChooseLanguageTexts(ReadLanguageValue(value), wanted);
}

QStringList ChooseLanguageTexts(const json::value& value)
{
    return ChooseLanguageTexts(value, PreferredLanguages());
}

QString ChooseLanguageText(const json::value& value, const QStringList& wanted)
{
    return ChooseLanguageTexts(value, wanted).join(QLatin1String("; "));
}

QString ChooseLanguageText(const json::value& value)
{
    return ChooseLanguageText(value, PreferredLanguages());
}

QStringList ValueLanguages(const json::value& value)
{
    QStringList languages;
    for (const TLanguageText& entry : ReadLanguageValue(value))
        if (!entry.language.isEmpty() && !languages.contains(entry.language, Qt::CaseInsensitive))
            languages.append(entry.language);
    return languages;
}

QString LanguagePart(const QString& tag)
{
    const QString trimmed = tag.trimmed();
    qsizetype end = 0;
    while (end < trimmed.size() && trimmed[end] != QLatin1Char('-') && trimmed[end] != QLatin1Char('_'))
        ++end;
    return trimmed.left(end).toLower();
}

QStringList SystemLanguages()
{
    QStringList languages;
    const QString system = LanguagePart(QLocale::system().name());
    // The "C" and "POSIX" locales name no language.
    if (!system.isEmpty() && system != QLatin1String("c") && system != QLatin1String("posix"))
        languages.append(system);
    if (!languages.contains(QLatin1String("en")))
        languages.append(QStringLiteral("en"));
    return languages;
}

QStringList PreferredLanguages()
{
    QMutexLocker lock(&gPreferredLock);
    if (!gPreferred)
        gPreferred = SystemLanguages();
    return *gPreferred;
}

void SetPreferredLanguages(const QStringList& languages)
{
    QMutexLocker lock(&gPreferredLock);
    if (languages.isEmpty())
        gPreferred.reset();
    else
        gPreferred = languages;
}
