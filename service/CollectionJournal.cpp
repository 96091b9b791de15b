/*
 * Keeps a list of pending add and remove operations on a user's collection, replays them over a
 * list of manifests, and shares them with other windows through a JSON file per service and user.
 * Each operation has its own opId. FForgotten holds the opIds dropped here and FInFile those known
 * to be in the file, so Save can merge the file's operations with this journal's without reviving
 * what was dropped. Load replaces the journal with the file's contents; Save reads the file under
 * a lock, merges, and writes it back whole. A file that cannot be read in full is renamed aside,
 * and what could be read is kept.
 */
#include "service/CollectionJournal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace {

// A journal file is small: anything larger is not one.
constexpr qint64 kMaxJournalBytes = 16 * 1024 * 1024;
// A lock older than this was left by a reader that ended without removing it.
constexpr int kStaleLockMs = 5000;
// The longest a write waits for another window's lock: it runs on the window's thread.
constexpr int kLockWaitMs = 2000;

const QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions kPrivateFolder = kPrivateFile | QFileDevice::ExeOwner;

constexpr std::string_view kRaw = "raw";

// The opId that identifies one operation across windows and across the file.
QString NewOperationId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

json::object OperationToJson(const TCollectionJournal::TOperation& op)
{
    json::object o;
    // A removal writes "entry" only when it carries one, as a raw removal does, while an add
    // always writes it; "unknownSaves" is left out when empty. OperationFromJson treats both as
    // optional on removals.
    o["op"] = op.kind == TCollectionJournal::TKind::Add ? "add" : "remove";
    o["@id"] = op.id.toStdString();
    o["opId"] = op.opId.toStdString();
    if (op.kind == TCollectionJournal::TKind::Add || !op.entry.empty())
        o["entry"] = op.entry;
    if (!op.unknownSaves.isEmpty()) {
        json::array saves;
        for (const QString& save : op.unknownSaves)
            saves.push_back(json::string(save.toStdString()));
        o["unknownSaves"] = std::move(saves);
    }
    return o;
}

// An operation as OperationToJson wrote it; nothing when it cannot be read.
std::optional<TCollectionJournal::TOperation> OperationFromJson(const json::value& v)
{
    if (!v.is_object())
        return std::nullopt;
    const json::object& o = v.get_object();
    const json::value* op = jsonutil::Find(o, "op");
    const json::value* id = jsonutil::Find(o, "@id");
    const json::value* opId = jsonutil::Find(o, "opId");
    // An empty opId is rejected along with any missing or wrongly typed member, because opIds are
    // the keys of the merge in Save.
    if (!op || !op->is_string() || !id || !id->is_string() || !opId || !opId->is_string() || opId->get_string().empty())
        return std::nullopt;
    TCollectionJournal::TOperation operation;
    operation.id = jsonutil::ToQ(id->get_string());
    operation.opId = jsonutil::ToQ(opId->get_string());
    if (op->get_string() == "add") {
        const json::value* entry = jsonutil::Find(o, "entry");
        // An add without an object "entry" has nothing to replay and is rejected.
        if (!entry || !entry->is_object())
            return std::nullopt;
        operation.kind = TCollectionJournal::TKind::Add;
        operation.entry = entry->get_object();
    } else if (op->get_string() == "remove") {
        operation.kind = TCollectionJournal::TKind::Remove;
        if (const json::value* entry = jsonutil::Find(o, "entry")) {
            if (!entry->is_object())
                return std::nullopt;
            operation.entry = entry->get_object();
        }
    } else {
        return std::nullopt;
    }
    // A single non-string in "unknownSaves" rejects the whole operation.
    if (const json::value* saves = jsonutil::Find(o, "unknownSaves")) {
        if (!saves->is_array())
            return std::nullopt;
        for (const json::value& save : saves->get_array()) {
            if (!save.is_string())
                return std::nullopt;
            operation.unknownSaves.append(jsonutil::ToQ(save.get_string()));
        }
    }
    return operation;
}

// The lock of a journal file, next to it. Bounded: the window never waits long.
class TJournalLock {
public:
    explicit TJournalLock(const QString& file)
        : FLock(file + QStringLiteral(".lock"))
    {
        FLock.setStaleLockTime(kStaleLockMs);
        // Waits up to kLockWaitMs and takes over a lock older than kStaleLockMs. Failure is only
        // reported through Locked(); QLockFile releases a lock it holds when it is destroyed.
        FLocked = FLock.tryLock(kLockWaitMs);
    }
    bool Locked() const { return FLocked; }

private:
    QLockFile FLock;
    bool FLocked = false;
};

} // namespace

// The outcome of reading a journal file, with the operations that could be read.
struct TCollectionJournal::TFileContent {
    enum class TState {
        Missing,     // no file: no operations
        Read,        // all of it read
        Damaged,     // not all of it could be read: operations holds what could
        OtherOwner,  // written for another service or user: not used
        Unavailable, // could not be opened
    };
    TState state = TState::Missing;
    QList<TOperation> operations;
};

void TCollectionJournal::RecordAdd(const json::object& entry)
{
    // The id is read from the entry's "@id". Each call gets a new opId, so recording the same add
    // twice gives two operations.
    FOperations.append({TKind::Add, jsonutil::ReadText(entry, "@id"), entry, NewOperationId(), {}});
}

void TCollectionJournal::RecordRemove(const QString& id) { FOperations.append({TKind::Remove, id, {}, NewOperationId(), {}}); }

void TCollectionJournal::RecordRemoveRaw(const json::value& entry)
{
    // For an entry without a usable id: the entry itself is kept under "raw", and ReplayOrder
    // matches it by its compact JSON text.
    FOperations.append({TKind::Remove, QString(), json::object{{kRaw, entry}}, NewOperationId(), {}});
}

void TCollectionJournal::MarkUnknown(int count, const QString& saveId)
{
    // Marks the first count operations, clamped to the list size, as possibly included in save
    // saveId; a save already listed is not added again, and a count of zero or less marks none.
    for (int i = 0; i < qMin(count, int(FOperations.size())); ++i)
        if (!FOperations[i].unknownSaves.contains(saveId))
            FOperations[i].unknownSaves.append(saveId);
}

int TCollectionJournal::DropStored(const QSet<QString>& storedSaves)
{
    // Returns how many operations were removed; an empty set removes none.
    if (storedSaves.isEmpty())
        return 0;
    // Dropped like a saved operation: another window's copy in the file goes too.
    return int(FOperations.removeIf([this, &storedSaves](const TOperation& op) {
        const bool stored = std::any_of(op.unknownSaves.begin(), op.unknownSaves.end(),
                                        [&storedSaves](const QString& id) { return storedSaves.contains(id); });
        if (stored)
            FForgotten.insert(op.opId);
        return stored;
    }));
}

void TCollectionJournal::Clear() { Forget(int(FOperations.size())); }

void TCollectionJournal::Forget(int count)
{
    // Drops from the front, the oldest first. The count is clamped: Forget(5) with 3 operations
    // drops all 3, and a negative count drops none.
    count = qBound(0, count, int(FOperations.size()));
    for (int i = 0; i < count; ++i)
        FForgotten.insert(FOperations[i].opId);
    FOperations.remove(0, count);
}

// Returns the replayed list as indexes: i >= 0 is existing item i, ~k is the entry of add
// operation k. Example: items A and B with ids a and b, and operations [add c, remove a, add a].
// After the items, order is [0, 1]; add c appends ~0; remove a clears place 0; add a finds no a
// left and appends ~2. The result [1, ~0, ~2] gives B, c, a. An add whose id is already present
// adds nothing.
QList<qsizetype> TCollectionJournal::ReplayOrder(qsizetype count,
                                                 const std::function<TItemKey(qsizetype, bool)>& keyAt) const
{
    // Raw keys are built only when some removal is raw, which spares writing each item as JSON
    // otherwise.
    const bool withRaw = std::any_of(FOperations.begin(), FOperations.end(), [](const TOperation& op) {
        return op.kind == TKind::Remove && op.entry.contains(kRaw);
    });
    // Places in the list as it grows (the items, then the adds), and where
    // each key is, in list order: a removal takes the first that is left.
    QList<qsizetype> order;
    order.reserve(count + FOperations.size());
    std::vector<char> kept;
    kept.reserve(size_t(count + FOperations.size()));
    QHash<QString, QList<qsizetype>> byId, byRaw;
    byId.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const TItemKey key = keyAt(i, withRaw);
        if (key.hasId)
            byId[key.id].append(i);
        if (withRaw && !key.raw.isNull())
            byRaw[key.raw].append(i);
        order.append(i);
        kept.push_back(1);
    }
    for (qsizetype k = 0; k < FOperations.size(); ++k) {
        const TOperation& op = FOperations[k];
        if (op.kind == TKind::Add) {
            QList<qsizetype>& places = byId[op.id];
            if (places.isEmpty()) {
                places.append(order.size());
                order.append(~k);
                kept.push_back(1);
            }
            continue;
        }
        const json::value* raw = jsonutil::Find(op.entry, kRaw);
        QHash<QString, QList<qsizetype>>& table = raw ? byRaw : byId;
        // A raw removal looks up the compact JSON of its stored value, so it removes only an item
        // whose compact text is the same.
        const auto found = table.find(raw ? QString::fromStdString(jsonutil::WriteCompact(*raw)) : op.id);
        if (found != table.end() && !found->isEmpty())
            kept[size_t(found->takeFirst())] = 0;
    }
    QList<qsizetype> result;
    result.reserve(order.size());
    for (qsizetype place = 0; place < order.size(); ++place)
        if (kept[size_t(place)])
            result.append(order[place]);
    return result;
}

json::array TCollectionJournal::Replay(const json::array& manifests) const
{
    const QList<qsizetype> order = ReplayOrder(qsizetype(manifests.size()), [&manifests](qsizetype i, bool withRaw) {
        const json::value& e = manifests[size_t(i)];
        TItemKey key;
        if (const json::object* o = e.if_object()) {
            const json::value* id = jsonutil::Find(*o, "@id");
            // An item whose "@id" is an object or array gets no id key; an item without "@id" is
            // keyed by the empty string.
            if (!id || !(id->is_object() || id->is_array())) {
                key.hasId = true;
                key.id = id ? jsonutil::ValueAsText(*id) : QString();
            }
        }
        if (withRaw)
            key.raw = QString::fromStdString(jsonutil::WriteCompact(e));
        return key;
    });
    json::array result;
    result.reserve(size_t(order.size()));
    for (const qsizetype i : order)
        result.push_back(i >= 0 ? manifests[size_t(i)] : json::value(FOperations[~i].entry));
    return result;
}

void TCollectionJournal::SetOwner(const QString& serviceAddress, const QString& userName)
{
    FService = serviceAddress;
    FUser = userName;
}

QString TCollectionJournal::FileFor(const QString& folder, const QString& serviceAddress, const QString& userName)
{
    // A zero byte cannot occur in either, so no two pairs give the same input.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(serviceAddress.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(userName.toUtf8());
    // The name is "collection-", the 64 hex digits of the SHA-256, and ".json", so it depends only
    // on the service and user pair.
    return QDir(folder).filePath(QStringLiteral("collection-") + QString::fromLatin1(hash.result().toHex()) + QStringLiteral(".json"));
}

TCollectionJournal::TFileContent TCollectionJournal::ReadFile(const QString& file) const
{
    using TState = TFileContent::TState;
    TFileContent content;
    QFile in(file);
    if (!in.exists())
        return content;
    if (!in.open(QIODevice::ReadOnly)) {
        content.state = TState::Unavailable;
        return content;
    }
    // Set before the size check, so every early return after the file is opened reports Damaged.
    content.state = TState::Damaged;
    if (in.size() > kMaxJournalBytes)
        return content;
    const QByteArray bytes = in.readAll();
    std::optional<json::value> parsed = jsonutil::TryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object())
        return content;
    const json::object& document = parsed->get_object();
    // The owner: a file of another is left alone; one without an owner is
    // damaged (its name says whose it is).
    const json::value* service = jsonutil::Find(document, "service");
    const json::value* user = jsonutil::Find(document, "user");
    bool whole = service && service->is_string() && user && user->is_string();
    // The file's owner must match the one set by SetOwner exactly. When the owner members are
    // missing, the operations are still read, but the state stays Damaged.
    if (whole && (jsonutil::ToQ(service->get_string()) != FService || jsonutil::ToQ(user->get_string()) != FUser)) {
        content.state = TState::OtherOwner;
        return content;
    }
    const json::value* operations = jsonutil::Find(document, "operations");
    if (!operations || !operations->is_array())
        return content;
    QSet<QString> ids;
    for (const json::value& v : operations->get_array()) {
        std::optional<TOperation> operation = OperationFromJson(v);
        // A repeated opId keeps only its first occurrence and marks the file as not wholly read.
        if (!operation || ids.contains(operation->opId)) {
            whole = false;
            continue;
        }
        ids.insert(operation->opId);
        content.operations.append(std::move(*operation));
    }
    if (whole)
        content.state = TState::Read;
    return content;
}

QString TCollectionJournal::MoveAside(const QString& file)
{
    // The name is the file's name with ".corrupt-" and a UTC stamp added; when that name is taken,
    // -2, -3 and so on are appended.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = file + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = file + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    // The file stays where it is when the rename fails; a message for the user is returned either
    // way.
    if (!QFile::rename(file, aside))
        return QStringLiteral("The file of your collection changes not saved yet could not be read in full: %1. The changes "
                              "that could be read are kept.")
            .arg(QDir::toNativeSeparators(file));
    return QStringLiteral("The file of your collection changes not saved yet could not be read in full and was moved to "
                          "%1. The changes that could be read are kept.")
        .arg(QDir::toNativeSeparators(aside));
}

bool TCollectionJournal::WriteFile(const QString& file, const QList<TOperation>& operations)
{
    // No operations means no file; a file that does not exist already counts as success.
    if (operations.isEmpty())
        return !QFileInfo::exists(file) || QFile::remove(file);
    json::array items;
    for (const TOperation& op : operations)
        items.push_back(OperationToJson(op));
    json::object document;
    document["journal"] = 1;
    document["service"] = FService.toStdString();
    document["user"] = FUser.toStdString();
    document["operations"] = std::move(items);
    // QSaveFile writes to a temporary file and replaces the old one only on commit, so a failed
    // write leaves the previous file in place.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(kPrivateFile))
        return false;
    const std::string text = jsonutil::WriteCompact(document);
    out.write(text.data(), qint64(text.size()));
    return out.commit();
}

bool TCollectionJournal::Save(const QString& file)
{
    using TState = TFileContent::TState;
    const QString folder = QFileInfo(file).absolutePath();
    // The folder is created and restricted to the owner before locking; failing either gives false
    // without writing.
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, kPrivateFolder))
        return false;
    TJournalLock lock(file);
    if (!lock.Locked())
        return false;
    TFileContent content = ReadFile(file);
    // A file that belongs to another owner, or that could not be opened, is never overwritten.
    if (content.state == TState::OtherOwner || content.state == TState::Unavailable)
        return false;
    if (content.state == TState::Damaged)
        MoveAside(file); // what could be read is merged below
    // The file's operations in their order, less those this journal has
    // forgotten; then this journal's own ones that were never there. One
    // that was there and is gone was forgotten by another window: it stays gone.
    QList<TOperation> merged;
    QSet<QString> inFile;
    QHash<QString, const TOperation*> mine;
    for (const TOperation& op : FOperations)
        mine.insert(op.opId, &op);
    for (TOperation& op : content.operations) {
        inFile.insert(op.opId);
        if (FForgotten.contains(op.opId))
            continue;
        // This journal's copy may know of more unknown saves; so may the file's.
        if (const TOperation* own = mine.value(op.opId)) {
            QStringList saves = own->unknownSaves;
            for (const QString& save : op.unknownSaves)
                if (!saves.contains(save))
                    saves.append(save);
            op.unknownSaves = std::move(saves);
        }
        merged.append(std::move(op));
    }
    for (const TOperation& op : FOperations)
        if (!inFile.contains(op.opId) && !FInFile.contains(op.opId))
            merged.append(op);
    if (!WriteFile(file, merged))
        return false;
    // Recording the written opIds is what lets a later Save leave out an operation another window
    // has since removed from the file.
    for (const TOperation& op : merged)
        FInFile.insert(op.opId);
    return true;
}

bool TCollectionJournal::Load(const QString& file, QString* problem)
{
    using TState = TFileContent::TState;
    // All state is cleared first, so a failure below leaves a journal that holds at most what
    // could be read.
    FOperations.clear();
    FForgotten.clear();
    FInFile.clear();
    if (!QFileInfo::exists(file))
        return true;
    TJournalLock lock(file);
    // The file is read even when the lock was not taken.
    TFileContent content = ReadFile(file);
    if (content.state == TState::Missing)
        return true;
    // Another owner's file, or one that cannot be opened, gives false and an empty journal.
    if (content.state == TState::OtherOwner || content.state == TState::Unavailable)
        return false;
    FOperations = std::move(content.operations);
    if (content.state == TState::Read) {
        for (const TOperation& op : FOperations)
            FInFile.insert(op.opId);
        return true;
    }
    // Damaged: moved aside, and what could be read goes to a new file. Without
    // the lock it stays where it is; the next write moves it.
    if (lock.Locked()) {
        const QString message = MoveAside(file);
        if (problem)
            *problem = message;
        if (WriteFile(file, FOperations))
            for (const TOperation& op : FOperations)
                FInFile.insert(op.opId);
    }
    // False even after a recovery, so the caller learns that the file was damaged; problem holds
    // the message only when the file was moved.
    return false;
}
