#pragma once
// The changes made to a personal collection that the service does not have
// yet: adds and removals, in the order the user made them, matched by the
// manifest's address ("@id"). They are kept until a save succeeds, in a
// small file per service and user (never the password), so that a save
// refused for its update check number, a sign-out whose save failed or a
// restart loses none of them: they are replayed on the collection the
// service holds.
//
// Two windows (or two readers) of the same user on the same service share the
// file: every write takes its lock, reads what is there, drops what this
// journal has forgotten (saved or discarded), appends its own operations that
// are not there yet and writes the result in one piece. Each operation has an
// id of its own for this.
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
        QString opId; // the operation's own id (a UUID), shared by the windows that read it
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
    // Forgets all operations (discarded, or the session ends).
    void Clear();
    // Forgets the first count operations (a save has stored them).
    void Forget(int count);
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

    // Whose journal this is: the service's address and the user name. Both
    // are written into the file and a file of another owner is never used.
    void SetOwner(const QString& serviceAddress, const QString& userName);

    // The journal's file for a user of a service in a folder: its name is
    // derived from a digest of both, which never become part of a path.
    static QString FileFor(const QString& folder, const QString& serviceAddress, const QString& userName);
    // Writes the journal under the file's lock, merged with what other
    // windows wrote there since (a file left with no operations is removed);
    // false when it could not be written (the lock not had within 2 s, a
    // file of another owner, a write error). The folder is made private to
    // the user (0700), the file too (0600).
    bool Save(const QString& file);
    // Reads the file's operations as they are now, all windows' (a session
    // begins); forgets what was forgotten before. A missing file is an
    // empty journal. A file of another owner is not used and left alone. A
    // damaged file is moved aside, its readable operations are kept (and
    // written to a new file); problem then tells the user where it went.
    // True when the whole file was read.
    bool Load(const QString& file, QString* problem = nullptr);

private:
    struct TFileContent;
    // Reads the file's operations one by one, skipping unreadable ones.
    TFileContent ReadFile(const QString& file) const;
    // Moves a damaged file aside; the message for the user, naming where it went.
    static QString MoveAside(const QString& file);
    // Writes these operations with the owner (none: removes the file).
    bool WriteFile(const QString& file, const QList<TOperation>& operations);

    QList<TOperation> FOperations;
    QString FService;
    QString FUser;
    QSet<QString> FForgotten; // ids of operations this journal dropped in this session
    QSet<QString> FInFile;    // ids of operations this journal has seen in its file
};
