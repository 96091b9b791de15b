#pragma once
// The user's personal collection as data, without widgets: its entries in the
// order shown, the JSON document the service sent, its update check number,
// whether it has changed since the last save, and the journal of the changes
// the service does not have yet (CollectionJournal.h). The collection page
// shows it; the save (CollectionSync.h) writes it back.
#include "iiif/JsonUtils.h"
#include "service/CollectionJournal.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <string_view>

struct CurrentDocumentInfo;
struct TCurrentCollection;

// One document of the collection, as the list shows it.
struct TPersonalEntry {
    QString id; // the manifest's address
    QString label;
    QString description;
    QString licence;
    // False for an entry the reader cannot read (not an object, members of
    // other types): it is kept exactly as received and written back in its
    // place, shown as "Unreadable entry", and can be removed but not opened.
    bool readable = true;
    QString raw; // an unreadable entry's JSON as received (compact)
    // The entry as received (or as added here): a save writes it back as it
    // is, so another client's label in several languages stays as it was.
    std::shared_ptr<const json::value> source;
};

// A collection document read (off the window thread: see Parse).
struct TParsedCollection {
    std::shared_ptr<json::object> document; // null when it cannot be read
    QList<TPersonalEntry> entries;
    QString unreadable;     // why it cannot be read; empty when it can
    QSet<QString> saves;    // the ids of the saves it lists (SavesMember)
};

// A document to be sent, written off the window thread (see TPersonalCollection::PrepareSave).
struct TPreparedSave {
    std::shared_ptr<json::object> document;
    QString text;
};

class TPersonalCollection {
public:
    const QList<TPersonalEntry>& Entries() const { return FEntries; }
    // The index of the first entry with this address; -1 when there is none.
    int IndexOf(const QString& id) const;

    // Why the collection document the service holds cannot be read at all
    // (not an object, "manifests" not an array); empty when it can. While it
    // is set nothing is saved over it, and Add and Remove change nothing.
    const QString& Unreadable() const { return FUnreadable; }

    // Whether the list has changed since it was last saved.
    bool Changed() const { return FChanged; }
    void SetChanged(bool changed) { FChanged = changed; }
    // The update check number the service sent last.
    qint32 CheckNum() const { return FCheckNum; }
    // The collection's JSON document; null once the window has closed.
    const json::object* Json() const { return FJson.get(); }

    // The member of the collection document where the reader lists the ids
    // of its last saves (SavesKept of them): a save whose outcome was not
    // known is known stored once a fetched document lists its id.
    static constexpr std::string_view SavesMember = "folianneSaves";
    static constexpr int SavesKept = 20;
    // A fresh, empty document.
    void ResetJson();
    // No document at all (the window closes).
    void ReleaseJson();

    // A user's session begins: the changes of theirs on this service that no
    // save has stored yet (an earlier session, a failed save, another window)
    // are read from their journal file. Returns what the user is to be told
    // about that file (a damaged one moved aside); empty when nothing.
    QString StartSession(const QString& journalFile, const QString& serviceAddress, const QString& userName);
    // The session's journal file; empty without a session.
    const QString& JournalFile() const { return FJournalFile; }
    // The changes not yet stored on the service.
    const TCollectionJournal& Journal() const { return FJournal; }

    // What Load did with the collection the service sent.
    enum class TLoaded {
        Unchanged,  // older than what a save of this session took
        Replaced,   // the list is the service's
        Replayed,   // the pending changes were replayed on it: the list is to be saved
        Unreadable, // its document cannot be read: the list is empty and says why (Unreadable())
    };
    // Reads a collection document: every entry, readable or not, in its
    // place. Touches nothing but its arguments: runs on any thread.
    static TParsedCollection Parse(const QString& text);
    // The collection the service sent at sign-in. A reply older than what a
    // save of this session already took is dropped. The pending changes that
    // it lists as stored are dropped, the others replayed on it. A document
    // that cannot be read empties the list and sets Unreadable(); the
    // document and the check number held stay.
    TLoaded Load(const TCurrentCollection& current);
    TLoaded Load(TParsedCollection parsed, qint32 checkNum);
    // The collection the service holds after it refused a save for its check
    // number: as Load, its number is held. False when its document cannot be
    // read (Unreadable() says why).
    bool Merge(const TCurrentCollection& current);
    bool Merge(TParsedCollection parsed, qint32 checkNum);
    // The user chose not to save: the pending changes are dropped, also from their journal.
    void DiscardChanges();
    // Forgets the collection (sign-out): no entries, an empty document, check
    // number 0, unchanged. The user's journal file stays for their next session.
    void Clear();

    // Appends the document opened from url, described by info, unless an
    // entry with the manifest's own "@id" is already there (false then).
    bool Add(const CurrentDocumentInfo& info, const QString& url);
    // Removes the first entry with this address; false when there is none.
    // Either way the collection counts as changed.
    bool Remove(const QString& id);
    // Removes the entry at this place of the list, readable or not; false
    // when there is none. Either way the collection counts as changed.
    bool RemoveAt(int index);

    // Writes the entries into the JSON document, with a new save id listed,
    // and returns it as compact text, to be sent; the changes recorded so far
    // are the ones it carries. Empty (nothing to send) while Unreadable().
    QString PrepareSave();
    // The same in two steps: the work, which touches nothing of the
    // collection and may run on another thread, and Prepared, which takes its
    // result back (on the collection's thread; the changes recorded by then
    // are the ones it carries). No work while Unreadable().
    std::function<TPreparedSave()> PrepareSaveWork();
    void Prepared(const TPreparedSave& prepared);
    // The id of the save prepared last.
    const QString& SaveId() const { return FSaveId; }
    // The service's answer to a save: on success its new check number is
    // held and the changes the saved document carried are forgotten (the
    // collection stays changed when more were made since); on failure both
    // stay.
    void SaveEnded(bool saved, qint32 checkNum = 0);
    // The save prepared last may have reached the service without its answer
    // reaching the reader: the changes it carried remember its id, and are
    // dropped once a fetched document lists it.
    void SaveOutcomeUnknown();

private:
    TLoaded Take(TParsedCollection parsed, qint32 checkNum);
    void StoreJournal();

    QList<TPersonalEntry> FEntries;
    QString FUnreadable;
    bool FChanged = false;
    qint32 FCheckNum = 0;
    bool FSaved = false; // a save of this session succeeded (its number is newer than the sign-in's)
    int FSentOperations = 0; // the journal's operations the document being saved carries
    QString FSaveId;         // the id the document being saved lists
    std::shared_ptr<json::object> FSent; // that document: held once the service has stored it
    TCollectionJournal FJournal;
    QString FJournalFile;
    // Never changed in place once read: a document being written on another
    // thread shares it.
    std::shared_ptr<json::object> FJson;
};
