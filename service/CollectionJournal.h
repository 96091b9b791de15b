#pragma once
// The changes made to a personal collection that the service does not have
// yet: adds and removals, in the order the user made them, matched by the
// manifest's address ("@id"). They are kept until a save succeeds, in a
// small file per user (never the password), so that a save refused for its
// update check number, a sign-out whose save failed or a restart loses none
// of them: they are replayed on the collection the service holds.
#include "iiif/JsonUtils.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class TCollectionJournal {
public:
    enum class TKind { Add, Remove };
    struct TOperation {
        TKind kind = TKind::Add;
        QString id;         // the manifest's address
        // An add: the whole entry as it is stored. A removal of an entry the
        // reader cannot read: {"raw": the entry as received}, matched by its JSON.
        json::object entry;
        // The saves that carried the operation and whose outcome is unknown
        // (the service may have stored them): a fetched collection that lists
        // one of them has it already.
        QStringList unknownSaves;
    };

    // An entry added to the list (an object with "@id").
    void RecordAdd(const json::object& entry);
    // The entry with this "@id" removed from the list.
    void RecordRemove(const QString& id);
    // An entry the reader cannot read removed from the list: matched by its JSON.
    void RecordRemoveRaw(const json::value& entry);
    bool IsEmpty() const { return FOperations.isEmpty(); }
    const QList<TOperation>& Operations() const { return FOperations; }
    void Clear() { FOperations.clear(); }
    // Forgets the first count operations (a save has stored them).
    void Forget(int count) { FOperations.remove(0, qBound(0, count, int(FOperations.size()))); }
    // The first count operations went with a save whose outcome is unknown.
    void MarkUnknown(int count, const QString& saveId);
    // Drops the operations carried by one of these saves (a fetched
    // collection lists them: the service stored them); how many went.
    int DropStored(const QSet<QString>& storedSaves);

    // The operations replayed on a collection's "manifests": an add of a
    // document already there and a removal of one already gone change nothing.
    json::array Replay(const json::array& manifests) const;
    // What the replay matches an item of a list by: its address when it has
    // one, and, for an entry the reader cannot read, its JSON (compact).
    struct TItemKey {
        bool hasId = false;
        QString id;
        QString raw; // null: none
    };
    // The replay over a list of count items, as the resulting order: a value
    // of 0 or more is the index of an item that stays, a negative one v the
    // add operation ~v, appended. keyAt(index, withRaw) gives an item's key;
    // its raw is asked for only when some removal needs it. Entries are
    // looked up by a hash, so a long journal over a long list stays quick.
    QList<qsizetype> ReplayOrder(qsizetype count, const std::function<TItemKey(qsizetype, bool)>& keyAt) const;

    // The journal's file for a user in a folder: its name is derived from
    // the user name, which never becomes part of a path itself.
    static QString FileFor(const QString& folder, const QString& userName);
    // Writes the journal (an empty one removes the file); false when it could not be written.
    bool Save(const QString& file) const;
    // Reads a journal written by Save; a missing file is an empty journal, an
    // unreadable one leaves the journal empty and returns false.
    bool Load(const QString& file);

private:
    QList<TOperation> FOperations;
};
