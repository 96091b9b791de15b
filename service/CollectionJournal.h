#pragma once
// The changes made to a personal collection that the service does not have
// yet: adds and removals, in the order the user made them, matched by the
// manifest's address ("@id"). They are kept until a save succeeds, in a
// small file per user (never the password), so that a save refused for its
// update check number, a sign-out whose save failed or a restart loses none
// of them: they are replayed on the collection the service holds.
#include "iiif/JsonUtils.h"

#include <QList>
#include <QString>

class TCollectionJournal {
public:
    enum class TKind { Add, Remove };
    struct TOperation {
        TKind kind = TKind::Add;
        QString id;         // the manifest's address
        json::object entry; // an add: the whole entry as it is stored
    };

    // An entry added to the list (an object with "@id").
    void RecordAdd(const json::object& entry);
    // The entry with this "@id" removed from the list.
    void RecordRemove(const QString& id);
    bool IsEmpty() const { return FOperations.isEmpty(); }
    const QList<TOperation>& Operations() const { return FOperations; }
    void Clear() { FOperations.clear(); }
    // Forgets the first count operations (a save has stored them).
    void Forget(int count) { FOperations.remove(0, qBound(0, count, int(FOperations.size()))); }

    // The operations replayed on a collection's "manifests": an add of a
    // document already there and a removal of one already gone change nothing.
    json::array Replay(const json::array& manifests) const;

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
