#include "service/CollectionJournal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <algorithm>

namespace {

constexpr std::string_view kRaw = "raw";

// A journal file is small: anything larger is not one.
constexpr qint64 kMaxJournalBytes = 16 * 1024 * 1024;

} // namespace

void TCollectionJournal::RecordAdd(const json::object& entry)
{
    FOperations.append({TKind::Add, jsonutil::ReadText(entry, "@id"), entry});
}

void TCollectionJournal::RecordRemove(const QString& id) { FOperations.append({TKind::Remove, id, {}}); }

void TCollectionJournal::RecordRemoveRaw(const json::value& entry)
{
    FOperations.append({TKind::Remove, QString(), json::object{{kRaw, entry}}});
}

void TCollectionJournal::MarkUnknown(int count, const QString& saveId)
{
    for (int i = 0; i < qMin(count, int(FOperations.size())); ++i)
        if (!FOperations[i].unknownSaves.contains(saveId))
            FOperations[i].unknownSaves.append(saveId);
}

int TCollectionJournal::DropStored(const QSet<QString>& storedSaves)
{
    if (storedSaves.isEmpty())
        return 0;
    return int(FOperations.removeIf([&storedSaves](const TOperation& op) {
        return std::any_of(op.unknownSaves.begin(), op.unknownSaves.end(),
                           [&storedSaves](const QString& id) { return storedSaves.contains(id); });
    }));
}

QList<qsizetype> TCollectionJournal::ReplayOrder(qsizetype count,
                                                 const std::function<TItemKey(qsizetype, bool)>& keyAt) const
{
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

QString TCollectionJournal::FileFor(const QString& folder, const QString& userName)
{
    const QByteArray digest = QCryptographicHash::hash(userName.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(folder).filePath(QStringLiteral("collection-") + QString::fromLatin1(digest) + QStringLiteral(".json"));
}

bool TCollectionJournal::Save(const QString& file) const
{
    if (FOperations.isEmpty())
        return !QFileInfo::exists(file) || QFile::remove(file);
    json::array operations;
    for (const TOperation& op : FOperations) {
        json::object o;
        o["op"] = op.kind == TKind::Add ? "add" : "remove";
        o["@id"] = op.id.toStdString();
        if (op.kind == TKind::Add || !op.entry.empty())
            o["entry"] = op.entry;
        if (!op.unknownSaves.isEmpty()) {
            json::array saves;
            for (const QString& save : op.unknownSaves)
                saves.push_back(json::string(save.toStdString()));
            o["unknownSaves"] = std::move(saves);
        }
        operations.push_back(std::move(o));
    }
    json::object document;
    document["journal"] = 1;
    document["operations"] = std::move(operations);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const std::string text = jsonutil::WriteCompact(document);
    out.write(text.data(), qint64(text.size()));
    return out.commit();
}

bool TCollectionJournal::Load(const QString& file)
{
    FOperations.clear();
    QFile in(file);
    if (!in.exists())
        return true;
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxJournalBytes)
        return false;
    const QByteArray bytes = in.readAll();
    std::optional<json::value> parsed = jsonutil::TryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object())
        return false;
    const json::value* operations = jsonutil::Find(parsed->get_object(), "operations");
    if (!operations || !operations->is_array())
        return false;
    QList<TOperation> read;
    for (const json::value& v : operations->get_array()) {
        if (!v.is_object())
            return false;
        const json::object& o = v.get_object();
        const json::value* op = jsonutil::Find(o, "op");
        const json::value* id = jsonutil::Find(o, "@id");
        if (!op || !op->is_string() || !id || !id->is_string())
            return false;
        TOperation operation;
        operation.id = jsonutil::ToQ(id->get_string());
        if (op->get_string() == "add") {
            const json::value* entry = jsonutil::Find(o, "entry");
            if (!entry || !entry->is_object())
                return false;
            operation.kind = TKind::Add;
            operation.entry = entry->get_object();
        } else if (op->get_string() == "remove") {
            operation.kind = TKind::Remove;
            if (const json::value* entry = jsonutil::Find(o, "entry")) {
                if (!entry->is_object())
                    return false;
                operation.entry = entry->get_object();
            }
        } else {
            return false;
        }
        if (const json::value* saves = jsonutil::Find(o, "unknownSaves")) {
            if (!saves->is_array())
                return false;
            for (const json::value& save : saves->get_array()) {
                if (!save.is_string())
                    return false;
                operation.unknownSaves.append(jsonutil::ToQ(save.get_string()));
            }
        }
        read.append(std::move(operation));
    }
    FOperations = std::move(read);
    return true;
}
