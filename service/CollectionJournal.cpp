#include "service/CollectionJournal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString EntryId(const json::value& entry)
{
    return entry.is_object() ? jsonutil::ReadText(entry.get_object(), "@id") : QString();
}

// A journal file is small: anything larger is not one.
constexpr qint64 kMaxJournalBytes = 16 * 1024 * 1024;

} // namespace

void TCollectionJournal::RecordAdd(const json::object& entry)
{
    FOperations.append({TKind::Add, jsonutil::ReadText(entry, "@id"), entry});
}

void TCollectionJournal::RecordRemove(const QString& id) { FOperations.append({TKind::Remove, id, {}}); }

json::array TCollectionJournal::Replay(const json::array& manifests) const
{
    json::array result = manifests;
    for (const TOperation& op : FOperations) {
        auto found = std::find_if(result.begin(), result.end(), [&op](const json::value& e) { return EntryId(e) == op.id; });
        if (op.kind == TKind::Add) {
            if (found == result.end())
                result.push_back(op.entry);
        } else if (found != result.end()) {
            result.erase(found);
        }
    }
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
        if (op.kind == TKind::Add)
            o["entry"] = op.entry;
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
        } else {
            return false;
        }
        read.append(std::move(operation));
    }
    FOperations = std::move(read);
    return true;
}
