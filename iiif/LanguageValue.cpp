/*
 * Reads language values (a string, an object with "@value" and "@language", or an array of these)
 * into tagged entries, shortens long strings for display, and picks the texts to show for a list
 * of wanted languages. ReadLanguageValue feeds ChooseLanguageTexts. That function compares the
 * LanguagePart of each tag with the normalised wanted list. The preferred list is process-wide
 * state behind a mutex: it is filled from the system locale on first use, and
 * SetPreferredLanguages replaces it.
 */
#include "iiif/LanguageValue.h"

#include "iiif/DocumentLimits.h"
#include "iiif/JsonUtils.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <optional>

namespace {

// One object of a value: its entry, or nullopt when it cannot be read.
std::optional<TLanguageText> ReadTagged(const json::object& tagged)
{
    const json::value* text = jsonutil::Find(tagged, "@value");
    // A number or boolean "@value" is kept as its text. A missing, null, object or array one makes
    // the entry unreadable.
    if (!text || text->is_null() || text->is_object() || text->is_array())
        return std::nullopt;
    TLanguageText entry{DisplayValueText(*text), QString()};
    if (const json::value* language = jsonutil::Find(tagged, "@language"); language && !language->is_null()) {
        // A "@language" that is not a string rejects the whole entry, not just its tag. A null or
        // missing one leaves the entry untagged.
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
        entries.append({DisplayText(element.get_string()), QString()});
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

// Example: {"en-GB", "EN_us", "", "fr"} gives {"en", "fr"}. Duplicate parts and empty parts are
// dropped, and order is kept.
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

QString DisplayText(json::string_view text, bool* cut)
{
    constexpr qsizetype max = documentlimits::MaxTextLength;
    // A UTF-16 unit takes at least one byte: a text no longer than the
    // limit in bytes is whole.
    if (text.size() <= size_t(max)) {
        if (cut)
            *cut = false;
        return jsonutil::ToQ(text);
    }
    // The first `max` units come from at most three bytes each; the bytes
    // after those are not read.
    const size_t take = std::min(text.size(), size_t(3 * max + 4));
    QString shown = jsonutil::ToQ(text.substr(0, take));
    // cut reports either more units than max or bytes left unread, even when truncation below
    // removes nothing.
    const bool longer = shown.size() > max || take < text.size();
    if (shown.size() > max) {
        qsizetype keep = max;
        // Keeps a surrogate pair whole. If unit max-1 is a high surrogate followed by its low
        // surrogate, only max-1 units are kept.
        if (shown.at(keep - 1).isHighSurrogate() && shown.at(keep).isLowSurrogate())
            --keep;
        shown.truncate(keep);
    }
    // Frees the capacity left from decoding up to three bytes per unit.
    shown.squeeze();
    if (cut)
        *cut = longer;
    return shown;
}

QString DisplayValueText(const json::value& value)
{
    if (const json::string* s = value.if_string())
        return DisplayText(*s);
    return jsonutil::ValueAsText(value);
}

bool HasLongText(const json::value& value)
{
    // A language map holds arrays of strings: three levels reach every text.
    const auto longText = [](const json::value& v, int depth, const auto& self) -> bool {
        // A string within the byte limit cannot be cut, so it is never decoded. A longer one may
        // still fit in units, for example multi-byte text, so it is decoded to see whether
        // DisplayText really cuts it.
        if (const json::string* s = v.if_string()) {
            if (s->size() <= size_t(documentlimits::MaxTextLength))
                return false;
            bool cut = false;
            DisplayText(*s, &cut);
            return cut;
        }
        if (depth == 0)
            return false;
        if (const json::array* a = v.if_array()) {
            for (const json::value& element : *a)
                if (self(element, depth - 1, self))
                    return true;
        } else if (const json::object* o = v.if_object()) {
            for (const json::key_value_pair& member : *o)
                if (self(member.value(), depth - 1, self))
                    return true;
        }
        return false;
    };
    return longText(value, 3, longText);
}

QList<TLanguageText> ReadLanguageValue(const json::value& value, bool* complete)
{
    QList<TLanguageText> entries;
    bool readAll = true;
    if (const json::array* elements = value.if_array()) {
        // Null elements are skipped without marking the value incomplete. An unreadable element
        // clears complete, but the readable ones are still returned.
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
    // Example: entries fr "a", de "b", fr "c" with wanted {"en"} and none untagged give {"a",
    // "c"}. The first entry's language wins, and all its texts are returned in order.
    return untagged.isEmpty() ? inLanguage(LanguagePart(entries.front().language)) : untagged;
}

QStringList ChooseLanguageTexts(const json::value& value, const QStringList& wanted)
{
    return ChooseLanguageTexts(ReadLanguageValue(value), wanted);
}

QString ChooseLanguageText(const json::value& value, const QStringList& wanted)
{
    return ChooseLanguageTexts(value, wanted).join(QLatin1String("; "));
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
    // A locale name such as "de_DE" gives "de".
    const QString system = LanguagePart(QLocale::system().name());
    // The "C" and "POSIX" locales name no language.
    if (!system.isEmpty() && system != QLatin1String("c") && system != QLatin1String("posix"))
        languages.append(system);
    // English is always in the list, last unless the system language is already "en".
    if (!languages.contains(QLatin1String("en")))
        languages.append(QStringLiteral("en"));
    return languages;
}

QStringList PreferredLanguages()
{
    QMutexLocker lock(&gPreferredLock);
    // Computed once, on first use, under the lock, so concurrent first calls agree. Later changes
    // to the system locale are not seen.
    if (!gPreferred)
        gPreferred = SystemLanguages();
    return *gPreferred;
}

void SetPreferredLanguages(const QStringList& languages)
{
    QMutexLocker lock(&gPreferredLock);
    // An empty list clears the setting, so the next PreferredLanguages call recomputes the list
    // from the system locale.
    if (languages.isEmpty())
        gPreferred.reset();
    else
        gPreferred = languages;
}
