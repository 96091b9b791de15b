#include "service/PersonalCollection.h"

#include "iiif/DocumentInfo.h"
#include "service/DlbRestClient.h"

namespace {

json::object ReadDocument(const QString& text)
{
    return text.trimmed().isEmpty() ? json::object() : jsonutil::ParseObject(text);
}

} // namespace

int TPersonalCollection::IndexOf(const QString& id) const
{
    for (int i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].id == id)
            return i;
    return -1;
}

void TPersonalCollection::ResetJson() { FJson = std::make_unique<json::object>(); }

void TPersonalCollection::ReleaseJson() { FJson.reset(); }

QString TPersonalCollection::StartSession(const QString& journalFile, const QString& serviceAddress, const QString& userName)
{
    FSaved = false;
    FJournalFile = journalFile;
    FJournal.SetOwner(serviceAddress, userName);
    QString problem;
    FJournal.Load(FJournalFile, &problem); // a journal of another owner is left as it is, unused
    if (!FJournal.IsEmpty())
        FChanged = true;
    return problem;
}

void TPersonalCollection::StoreJournal()
{
    if (!FJournalFile.isEmpty())
        FJournal.Save(FJournalFile);
}

void TPersonalCollection::SetEntries(const json::array& manifests)
{
    FEntries.clear();
    for (const json::value& value : manifests) {
        FEntries.append(TPersonalEntry());
        if (!value.is_object())
            break; // the list stops here, with an empty entry
        const json::object& o = value.get_object();
        TPersonalEntry& entry = FEntries.last();
        entry.id = jsonutil::ReadText(o, "@id");
        entry.description = jsonutil::ReadText(o, "description");
        entry.label = jsonutil::ReadText(o, "label");
        entry.licence = jsonutil::ReadText(o, "license");
    }
}

TPersonalCollection::TLoaded TPersonalCollection::Load(const TCurrentCollection& current)
{
    // A save of this session has taken a newer state than the sign-in's reply.
    if (FSaved && current.updateCheckNum <= FCheckNum)
        return TLoaded::Unchanged;
    // A document that cannot be read leaves everything as it was, silently.
    try {
        json::object document = ReadDocument(current.manifest);
        const json::array manifests = jsonutil::ReadArray(document, "manifests");
        FJson = std::make_unique<json::object>(std::move(document));
        FCheckNum = current.updateCheckNum;
        if (FJournal.IsEmpty()) {
            SetEntries(manifests);
            return TLoaded::Replaced;
        }
        SetEntries(FJournal.Replay(manifests));
        FChanged = true;
        return TLoaded::Replayed;
    } catch (const std::exception&) {
    }
    return TLoaded::Unchanged;
}

void TPersonalCollection::Merge(const TCurrentCollection& current)
{
    json::object document = ReadDocument(current.manifest);
    const json::array manifests = jsonutil::ReadArray(document, "manifests");
    FJson = std::make_unique<json::object>(std::move(document));
    FCheckNum = current.updateCheckNum;
    SetEntries(FJournal.Replay(manifests));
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
    ResetJson();
    FCheckNum = 0;
    FEntries.clear();
}

bool TPersonalCollection::Add(const CurrentDocumentInfo& info, const QString& url)
{
    // The manifest's own "@id" is compared; a new entry keeps the URL the
    // document was opened from.
    if (IndexOf(info._id) >= 0)
        return false;
    FEntries.append({url, info._label, info._description.value(0), info._licence});
    json::object entry;
    CurrentDocumentInfo stored = info;
    stored._id = url;
    stored._description = QStringList{info._description.value(0)};
    DocumentInfoToJson(stored, entry);
    FJournal.RecordAdd(entry);
    StoreJournal();
    FChanged = true;
    return true;
}

bool TPersonalCollection::Remove(const QString& id)
{
    FChanged = true;
    const int index = IndexOf(id);
    if (index < 0)
        return false;
    FJournal.RecordRemove(id);
    StoreJournal();
    FEntries.removeAt(index);
    return true;
}

bool TPersonalCollection::RemoveAt(int index)
{
    if (index < 0 || index >= FEntries.size()) {
        FChanged = true;
        return false;
    }
    return Remove(FEntries[index].id);
}

QString TPersonalCollection::PrepareSave()
{
    json::array manifests;
    for (const TPersonalEntry& e : FEntries) {
        CurrentDocumentInfo info;
        info._label = e.label;
        info._id = e.id;
        info._licence = e.licence;
        info._description = QStringList{e.description};
        json::object entry;
        DocumentInfoToJson(info, entry);
        manifests.push_back(std::move(entry));
    }
    if (!FJson)
        FJson = std::make_unique<json::object>();
    (*FJson)["manifests"] = std::move(manifests);
    FSentOperations = int(FJournal.Operations().size());
    return QString::fromStdString(jsonutil::WriteCompact(*FJson));
}

void TPersonalCollection::SaveEnded(bool saved, qint32 checkNum)
{
    // A refused save keeps the held number: the next save is checked against
    // the same stored state and cannot overwrite what was saved elsewhere.
    if (!saved)
        return;
    FCheckNum = checkNum;
    FSaved = true;
    FJournal.Forget(FSentOperations);
    FSentOperations = 0;
    FChanged = !FJournal.IsEmpty();
    StoreJournal();
}
