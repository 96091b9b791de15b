/*
 * Keeps the user's personal collection: it reads the service's JSON document into entries, replays
 * pending journal changes on them, and writes the entries back into a copy of that document for
 * saving. Parse touches no state and feeds Load or Merge, which both end in Take. Add, Remove and
 * RemoveAt change the list, record each change in the journal and store it to its file. A save
 * runs PrepareSaveWork (or PrepareSave), then Prepared, then SaveEnded or SaveOutcomeUnknown;
 * FSentOperations and FSaveId tie journal operations to that save. FJson is replaced whole, never
 * edited, because prepared work may still read it.
 */
#include "service/PersonalCollection.h"

#include "iiif/DocumentInfo.h"
#include "iiif/Presentation3.h"
#include "service/DlbRestClient.h"

#include <QUuid>
#include <optional>

namespace {

// A language map: each language's texts a string or an array of strings.
bool IsLanguageMap(const json::object& map)
{
    // Each member's value must be a string or an array holding only strings. An empty object or an
    // empty array passes.
    for (const json::key_value_pair& member : map) {
        const json::value& texts = member.value();
        if (texts.is_string())
            continue;
        if (!texts.is_array())
            return false;
        for (const json::value& text : texts.get_array())
            if (!text.is_string())
                return false;
    }
    // For example {"en":"Book","de":["Buch"]} passes, but {"en":5} fails.
    return true;
}

// A member of an entry as text: missing or null reads empty, a string,
// number or boolean as its text; where texts may come in several languages
// (label, description) a language value or map as the text chosen for the
// reader's languages. Nothing when the reader cannot read it as text.
std::optional<QString> MemberText(const json::object& entry, std::string_view key, bool languages)
{
    // A missing member gives empty text rather than nothing, so an entry without a licence stays
    // readable.
    const json::value* value = jsonutil::Find(entry, key);
    if (!value)
        return QString();
    // Any value that is neither an object nor an array is turned into text here, whatever the
    // languages flag.
    if (!value->is_object() && !value->is_array())
        return jsonutil::ValueAsText(*value);
    // For "@id" and "license", an object or array makes the whole entry unreadable.
    if (!languages)
        return std::nullopt;
    const json::object* map = value->if_object();
    // An object without "@value" is checked as a language map. An object with "@value", or an
    // array, goes to ReadLanguageValue, which clears complete when it cannot read some part.
    if (map && !map->contains("@value")) {
        if (!IsLanguageMap(*map))
            return std::nullopt;
    } else {
        bool complete = true;
        ReadLanguageValue(*value, &complete);
        if (!complete)
            return std::nullopt;
    }
    return LanguageMapText(*value);
}

// An entry of "manifests" as the list shows it; one the reader cannot read
// is kept as it came.
TPersonalEntry ReadEntry(const json::value& value)
{
    TPersonalEntry entry;
    // Every entry, readable or not, keeps a copy of the JSON it came from, so a save writes back
    // exactly what was received.
    entry.source = std::make_shared<const json::value>(value);
    if (const json::object* o = value.if_object()) {
        const std::optional<QString> id = MemberText(*o, "@id", false);
        const std::optional<QString> label = MemberText(*o, "label", true);
        const std::optional<QString> licence = MemberText(*o, "license", false);
        const std::optional<QString> description = MemberText(*o, "description", true);
        // All four members must read as text. One failing member, such as "license":{"x":1}, makes
        // the whole entry unreadable.
        if (id && label && licence && description) {
            entry.id = *id;
            entry.label = *label;
            entry.licence = *licence;
            entry.description = *description;
            return entry;
        }
    }
    entry.readable = false;
    // The compact text is the key Take gives the journal for an unreadable entry.
    entry.raw = QString::fromStdString(jsonutil::WriteCompact(value));
    return entry;
}

QString UnreadableDocument(const char* why)
{
    return QStringLiteral("The collection the service holds cannot be read: ") + QLatin1String(why);
}

// A json::string_view over the constexpr SavesMember, used to look up and compare document keys.
const json::string_view kSaves(TPersonalCollection::SavesMember.data(), TPersonalCollection::SavesMember.size());

} // namespace

int TPersonalCollection::IndexOf(const QString& id) const
{
    // Unreadable entries never match, even when both ids are empty.
    for (int i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].readable && FEntries[i].id == id)
            return i;
    return -1;
}

void TPersonalCollection::ResetJson() { FJson = std::make_shared<json::object>(); }

void TPersonalCollection::ReleaseJson() { FJson.reset(); }

QString TPersonalCollection::StartSession(const QString& journalFile, const QString& serviceAddress, const QString& userName)
{
    // Cleared so that the new session's sign-in reply is not dropped by Load as older than a save.
    FSaved = false;
    FJournalFile = journalFile;
    FJournal.SetOwner(serviceAddress, userName);
    QString problem;
    FJournal.Load(FJournalFile, &problem); // a journal of another owner is left as it is, unused
    // Pending changes read from the file mark the collection changed before any document arrives.
    if (!FJournal.IsEmpty())
        FChanged = true;
    return problem;
}

void TPersonalCollection::StoreJournal()
{
    // Clear empties the file name, so without a session the journal lives only in memory.
    if (!FJournalFile.isEmpty())
        FJournal.Save(FJournalFile);
}

TParsedCollection TPersonalCollection::Parse(const QString& text)
{
    TParsedCollection parsed;
    // Blank text is an empty collection, not an error: it gets a fresh document and no entries.
    if (text.trimmed().isEmpty()) {
        parsed.document = std::make_shared<json::object>(); // nothing stored yet
        return parsed;
    }
    std::optional<json::value> value = jsonutil::TryParse(text);
    if (!value) {
        parsed.unreadable = UnreadableDocument("it is not JSON.");
        return parsed;
    }
    if (!value->is_object()) {
        parsed.unreadable = UnreadableDocument("it is not an object.");
        return parsed;
    }
    const json::object& document = value->get_object();
    // A missing "manifests" means no entries. One that is present but not an array makes the whole
    // document unreadable.
    if (const json::value* manifests = jsonutil::Find(document, "manifests")) {
        if (!manifests->is_array()) {
            parsed.unreadable = UnreadableDocument("its \"manifests\" is not a list.");
            return parsed;
        }
        parsed.entries.reserve(qsizetype(manifests->get_array().size()));
        for (const json::value& entry : manifests->get_array())
            parsed.entries.append(ReadEntry(entry));
    }
    // A saves member that is not an array, and any item in it that is not a string, are ignored
    // rather than making the document unreadable.
    if (const json::value* saves = document.if_contains(kSaves); saves && saves->is_array())
        for (const json::value& save : saves->get_array())
            if (save.is_string())
                parsed.saves.insert(jsonutil::ToQ(save.get_string()));
    parsed.document = std::make_shared<json::object>(std::move(value->get_object()));
    return parsed;
}

TPersonalCollection::TLoaded TPersonalCollection::Take(TParsedCollection parsed, qint32 checkNum)
{
    if (!parsed.unreadable.isEmpty()) {
        // Never saved over: the document and its number stay, the list says why.
        FUnreadable = parsed.unreadable;
        // The journal is left alone, so pending changes survive until a readable document arrives.
        FEntries.clear();
        return TLoaded::Unreadable;
    }
    FUnreadable.clear();
    FJson = std::move(parsed.document);
    FCheckNum = checkNum;
    // Changes whose save did not report but which the service lists as stored.
    if (FJournal.DropStored(parsed.saves) > 0) {
        StoreJournal();
        if (FJournal.IsEmpty())
            FChanged = false;
    }
    if (FJournal.IsEmpty()) {
        FEntries = std::move(parsed.entries);
        return TLoaded::Replaced;
    }
    const QList<TPersonalEntry>& stored = parsed.entries;
    // ReplayOrder gets the stored count and a key for each stored entry: the id for a readable
    // one, the compact received JSON for an unreadable one.
    const QList<qsizetype> order = FJournal.ReplayOrder(stored.size(), [&stored](qsizetype i, bool) {
        const TPersonalEntry& e = stored[i];
        TCollectionJournal::TItemKey key;
        key.hasId = e.readable;
        if (e.readable)
            key.id = e.id;
        else
            key.raw = e.raw;
        return key;
    });
    QList<TPersonalEntry> entries;
    entries.reserve(order.size());
    for (const qsizetype i : order)
        entries.append(i >= 0 ? stored[i] : ReadEntry(json::value(FJournal.Operations()[~i].entry)));
    FEntries = std::move(entries);
    // The replayed list differs from what the service holds, so it still has to be saved.
    FChanged = true;
    return TLoaded::Replayed;
}

TPersonalCollection::TLoaded TPersonalCollection::Load(const TCurrentCollection& current)
{
    return Load(Parse(current.manifest), current.updateCheckNum);
}

TPersonalCollection::TLoaded TPersonalCollection::Load(TParsedCollection parsed, qint32 checkNum)
{
    // A save of this session has taken a newer state than the sign-in's reply.
    if (FSaved && checkNum <= FCheckNum)
        return TLoaded::Unchanged;
    // For example, after a save of this session took number 7, a reply with 5, or with 7 again, is
    // dropped before reaching Take.
    return Take(std::move(parsed), checkNum);
}

bool TPersonalCollection::Merge(const TCurrentCollection& current)
{
    return Merge(Parse(current.manifest), current.updateCheckNum);
}

bool TPersonalCollection::Merge(TParsedCollection parsed, qint32 checkNum)
{
    // Unlike Load, Merge ignores FSaved: the state after a refused save is taken even when its
    // number is not newer.
    return Take(std::move(parsed), checkNum) != TLoaded::Unreadable;
}

void TPersonalCollection::DiscardChanges()
{
    FJournal.Clear();
    StoreJournal();
    FChanged = false;
}

void TPersonalCollection::Clear()
{
    FChanged = false;
    FSaved = false;
    FJournal.Clear();
    FJournalFile.clear();
    FUnreadable.clear();
    FSaveId.clear();
    FSent.reset();
    FSentOperations = 0;
    // The document becomes an empty object, not null, so a later save still has a document to
    // write into.
    ResetJson();
    FCheckNum = 0;
    FEntries.clear();
}

bool TPersonalCollection::Add(const CurrentDocumentInfo& info, const QString& url)
{
    // The manifest's own "@id" is compared; a new entry keeps the URL the
    // document was opened from.
    if (!FUnreadable.isEmpty() || IndexOf(info._id) >= 0)
        return false;
    json::object entry;
    CurrentDocumentInfo stored = info;
    stored._id = url;
    // Only the first description is kept; value(0) gives empty text when there is none.
    stored._description = QStringList{info._description.value(0)};
    DocumentInfoToJson(stored, entry);
    TPersonalEntry added{url, info._label, info._description.value(0), info._licence};
    // With a source set, a save writes this JSON back rather than rebuilding it from the fields.
    added.source = std::make_shared<const json::value>(entry);
    FEntries.append(std::move(added));
    FJournal.RecordAdd(entry);
    StoreJournal();
    FChanged = true;
    return true;
}

bool TPersonalCollection::Remove(const QString& id)
{
    if (!FUnreadable.isEmpty())
        return false;
    // Set before the lookup, so a removal that finds nothing still marks the collection changed.
    FChanged = true;
    const int index = IndexOf(id);
    if (index < 0)
        return false;
    // The change is recorded and the journal file written before the entry leaves the list.
    FJournal.RecordRemove(id);
    StoreJournal();
    FEntries.removeAt(index);
    return true;
}

bool TPersonalCollection::RemoveAt(int index)
{
    if (!FUnreadable.isEmpty())
        return false;
    FChanged = true;
    if (index < 0 || index >= FEntries.size())
        return false;
    const TPersonalEntry& entry = FEntries[index];
    // A readable entry is recorded by its id. An unreadable one is recorded by its received JSON,
    // or by a null value when it has no source.
    if (entry.readable)
        FJournal.RecordRemove(entry.id);
    else
        FJournal.RecordRemoveRaw(entry.source ? *entry.source : json::value());
    StoreJournal();
    FEntries.removeAt(index);
    return true;
}

QString TPersonalCollection::PrepareSave()
{
    const std::function<TPreparedSave()> work = PrepareSaveWork();
    if (!work)
        return {};
    // Runs the work on the calling thread and hands its document straight back.
    const TPreparedSave prepared = work();
    Prepared(prepared);
    return prepared.text;
}

std::function<TPreparedSave()> TPersonalCollection::PrepareSaveWork()
{
    if (!FUnreadable.isEmpty())
        return {};
    FSaveId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The number of operations this save carries is fixed now. Operations recorded after this
    // point stay in the journal when SaveEnded forgets these.
    FSentOperations = int(FJournal.Operations().size());
    // Cleared so that a document prepared earlier can never become FJson for this save.
    FSent.reset();
    // Copies only: the document is never changed in place, the list is shared until changed.
    return [document = std::shared_ptr<const json::object>(FJson), entries = FEntries, saveId = FSaveId] {
        json::array manifests;
        manifests.reserve(size_t(entries.size()));
        for (const TPersonalEntry& e : entries) {
            // Entries with a source are written back verbatim; fields are rebuilt only for entries
            // without one.
            if (e.source) {
                manifests.push_back(*e.source);
                continue;
            }
            CurrentDocumentInfo info;
            info._label = e.label;
            info._id = e.id;
            info._licence = e.licence;
            info._description = QStringList{e.description};
            json::object entry;
            DocumentInfoToJson(info, entry);
            manifests.push_back(std::move(entry));
        }
        // The ids of the last saves, this one last.
        json::array saves;
        if (document)
            if (const json::value* held = document->if_contains(kSaves); held && held->is_array())
                for (const json::value& save : held->get_array())
                    if (save.is_string())
                        saves.push_back(save);
        saves.push_back(json::string(saveId.toStdString()));
        // For example, 20 held ids plus this one makes 21; the oldest is erased, leaving the 20
        // newest with this save last.
        if (saves.size() > size_t(SavesKept))
            saves.erase(saves.begin(), saves.end() - SavesKept);
        // Every other member as received, in its place.
        auto out = std::make_shared<json::object>();
        // Existing members keep their order, with "manifests" and the saves list replaced where
        // they stand; whichever is absent is appended after the rest.
        bool manifestsPlaced = false, savesPlaced = false;
        if (document) {
            out->reserve(document->size() + 2);
            for (const json::key_value_pair& member : *document) {
                if (member.key() == "manifests") {
                    (*out)[member.key()] = std::move(manifests);
                    manifestsPlaced = true;
                } else if (member.key() == kSaves) {
                    (*out)[member.key()] = std::move(saves);
                    savesPlaced = true;
                } else {
                    (*out)[member.key()] = member.value();
                }
            }
        }
        if (!manifestsPlaced)
            (*out)["manifests"] = std::move(manifests);
        if (!savesPlaced)
            (*out)[kSaves] = std::move(saves);
        TPreparedSave prepared;
        prepared.text = QString::fromStdString(jsonutil::WriteCompact(*out));
        prepared.document = std::move(out);
        return prepared;
    };
}

// Only held here; it becomes FJson only when SaveEnded reports success.
void TPersonalCollection::Prepared(const TPreparedSave& prepared) { FSent = prepared.document; }

void TPersonalCollection::SaveEnded(bool saved, qint32 checkNum)
{
    // A refused save keeps the held number: the next save is checked against
    // the same stored state and cannot overwrite what was saved elsewhere.
    if (!saved) {
        FSent.reset();
        return;
    }
    FCheckNum = checkNum;
    // Marks a successful save, so Load drops a later sign-in reply whose number is not newer than
    // this one.
    FSaved = true;
    // FSent is null when Prepared was never called; the held document then stays.
    if (FSent)
        FJson = std::move(FSent);
    // Forgets the first FSentOperations operations. Changes made after the save was prepared
    // remain and keep the collection changed.
    FJournal.Forget(FSentOperations);
    FSentOperations = 0;
    FChanged = !FJournal.IsEmpty();
    StoreJournal();
}

void TPersonalCollection::SaveOutcomeUnknown()
{
    // Does nothing when no save was prepared or the prepared save carried no operations.
    if (FSaveId.isEmpty() || FSentOperations == 0)
        return;
    // Tags those operations with the save id, so Take drops them through DropStored once a fetched
    // document lists that id.
    FJournal.MarkUnknown(FSentOperations, FSaveId);
    StoreJournal();
}
