/*
 * Keeps validator messages as 16-byte entries that point into a table of distinct texts. Add,
 * AddNumbered and AddLine intern each text, and the shown string is built only when Text, Line,
 * Message, ToList, Lines or Joined asks for it. A numbered text is stored once as its before and
 * after parts, while each entry carries its own number, so per-canvas messages that differ only in
 * the canvas share one table row. Entries, table and lookup index sit in one implicitly shared
 * TData; the adding methods go through the non-const d, which detaches a shared copy before
 * changing it.
 */
#include "iiif/ValidatorMessages.h"

#include <QSharedData>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The kind of a plain line, beside the four message types.
constexpr quint8 kPlainLine = 0xFF;

// Each prefix ends in two spaces; a value outside the four kinds gets an empty prefix.
QLatin1String Prefix(TmsgType type)
{
    switch (type) {
    case msgInfo:
        return QLatin1String("INFO:  ");
    case msgWarning:
        return QLatin1String("WARNING:  ");
    case msgError:
        return QLatin1String("ERROR:  ");
    case msgFatalError:
        return QLatin1String("FATAL ERROR:  ");
    }
    return QLatin1String();
}

// Views the string's UTF-16 characters without copying them, so the view is valid only while that
// string is alive and unchanged.
std::u16string_view View(QStringView text) { return {text.utf16(), size_t(text.size())}; }

// A text of the table: `before`, and for a numbered text the number and `after`.
struct TText {
    QString before;
    QString after;
    bool numbered = false;
};

// The table's key: views of the texts, pointing into the table's own strings
// (which are never changed, so their characters stay where they are).
struct TKey {
    std::u16string_view before;
    std::u16string_view after;
    bool numbered = false;
    // Compares the characters the views show, not where they point, so a lookup made with views of
    // the caller's string finds the row whose own copy holds the same text.
    bool operator==(const TKey&) const = default;
};

struct TKeyHash {
    size_t operator()(const TKey& key) const noexcept
    {
        const std::hash<std::u16string_view> hash;
        // A plain XOR of the two hashes would always make (A, B) and (B, A) collide; multiplying
        // the after hash avoids that, and numbered is folded into the lowest bit.
        return hash(key.before) ^ (hash(key.after) * 31) ^ size_t(key.numbered);
    }
};

// One message: 16 bytes.
struct TEntry {
    quint8 kind = 0; // a TmsgType, or kPlainLine
    // The code given by the caller; for a plain line it is 0.
    qint32 code = 0;
    quint32 text = 0; // index into the table
    // The value AddNumbered prints between before and after; 0 for un-numbered entries.
    quint32 number = 0;
};

} // namespace

struct TValidatorMessages::TData : QSharedData {
    // Entries in the order they were added; message i is entries[i].
    std::vector<TEntry> entries;
    std::vector<TText> texts;
    std::unordered_map<TKey, quint32, TKeyHash> index;
    // Running estimate of the heap the texts hold, summed by Intern and read by HeldBytes.
    size_t textBytes = 0;

    TData() = default;
    // The index is rebuilt rather than copied, because copied keys would point into the source
    // table's strings and would dangle once that table is freed.
    TData(const TData& other) : QSharedData(other), entries(other.entries), texts(other.texts), textBytes(other.textBytes)
    {
        // The copied strings share their characters with the originals; the
        // keys must point into this table's own strings all the same.
        for (quint32 i = 0; i < texts.size(); ++i)
            index.emplace(KeyOf(texts[i]), i);
    }

    static TKey KeyOf(const TText& text) { return {View(text.before), View(text.after), text.numbered}; }

    // Looks up views of the caller's text first, so a repeated text costs no allocation. Only a
    // new text is copied into texts, and its key is built from the stored copy, never from the
    // argument. Growing the vector moves only QString handles, so views into earlier rows stay
    // valid. Row ids follow first appearance: Add("a"), Add("b"), Add("a") use rows 0, 1, 0.
    quint32 Intern(QStringView before, QStringView after, bool numbered)
    {
        const auto found = index.find(TKey{View(before), View(after), numbered});
        if (found != index.end())
            return found->second;
        TText text{before.toString(), after.toString(), numbered};
        textBytes += sizeof(TText) + size_t(text.before.size() + text.after.size()) * sizeof(char16_t) + 64;
        const auto id = quint32(texts.size());
        texts.push_back(std::move(text));
        index.emplace(KeyOf(texts.back()), id);
        return id;
    }

    // A numbered text is joined as before, decimal number, after: before "Canvas ", number 12,
    // after " has no label." gives "Canvas 12 has no label.". Sixteen chars hold any quint32,
    // which has at most ten digits.
    QString Text(const TEntry& entry) const
    {
        const TText& text = texts[entry.text];
        if (!text.numbered)
            return text.before;
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, entry.number).ptr;
        QString result;
        result.reserve(text.before.size() + qsizetype(end - digits) + text.after.size());
        result.append(text.before);
        result.append(QLatin1String(digits, qsizetype(end - digits)));
        result.append(text.after);
        return result;
    }
};

TValidatorMessages::TValidatorMessages() : d(new TData) {}
TValidatorMessages::TValidatorMessages(const TValidatorMessages&) = default;
// The moved-from object gets a fresh empty TData, so it stays usable and reports size 0.
TValidatorMessages::TValidatorMessages(TValidatorMessages&& other) noexcept : d(new TData) { d.swap(other.d); }
TValidatorMessages& TValidatorMessages::operator=(const TValidatorMessages&) = default;
TValidatorMessages& TValidatorMessages::operator=(TValidatorMessages&& other) noexcept
{
    // Swapping hands this object's old messages to the moved-from object, which frees them when it
    // is destroyed.
    d.swap(other.d);
    return *this;
}
TValidatorMessages::~TValidatorMessages() = default;

qsizetype TValidatorMessages::size() const { return qsizetype(d->entries.size()); }

void TValidatorMessages::clear()
{
    // An empty object keeps its TData and allocates nothing; otherwise a new TData replaces the
    // shared one, so copies keep their messages.
    if (d->entries.empty() && d->texts.empty())
        return;
    d = new TData;
}

void TValidatorMessages::reserve(qsizetype count)
{
    // Reserves entries only; the text table grows as new texts arrive. A count of zero or less is
    // ignored.
    if (count > 0)
        d->entries.reserve(size_t(count));
}

void TValidatorMessages::Add(TmsgType type, qint32 code, const QString& text)
{
    // Binding through the non-const d detaches a shared TData first, so the entry is added to this
    // object's copy alone.
    TData& data = *d;
    data.entries.push_back({quint8(type), code, data.Intern(text, {}, false), 0});
}

void TValidatorMessages::AddNumbered(TmsgType type, qint32 code, QStringView before, quint32 number, QStringView after)
{
    TData& data = *d;
    data.entries.push_back({quint8(type), code, data.Intern(before, after, true), number});
}

void TValidatorMessages::AddLine(const QString& line)
{
    TData& data = *d;
    data.entries.push_back({kPlainLine, 0, data.Intern(line, {}, false), 0});
}

void TValidatorMessages::Append(const QList<TValidatorErrorMsg>& messages)
{
    // Reserves once for the whole list; equal texts within it are interned once.
    reserve(size() + messages.size());
    for (const TValidatorErrorMsg& message : messages)
        Add(message.msgType, message.msgCode, message.msgText);
}

TmsgType TValidatorMessages::Type(qsizetype i) const
{
    // The index is not checked: i must be in [0, size()). A plain line reads as msgInfo.
    const quint8 kind = d->entries[size_t(i)].kind;
    return kind == kPlainLine ? msgInfo : TmsgType(kind);
}

qint32 TValidatorMessages::Code(qsizetype i) const { return d->entries[size_t(i)].code; }

bool TValidatorMessages::IsPlainLine(qsizetype i) const { return d->entries[size_t(i)].kind == kPlainLine; }

QString TValidatorMessages::Text(qsizetype i) const { return d->Text(d->entries[size_t(i)]); }

QString TValidatorMessages::Line(qsizetype i) const
{
    const TEntry& entry = d->entries[size_t(i)];
    if (entry.kind == kPlainLine)
        return d->Text(entry);
    // Gives the same string as MessageLine(Message(i)); plain lines get no prefix.
    return Prefix(TmsgType(entry.kind)) + d->Text(entry);
}

TValidatorErrorMsg TValidatorMessages::Message(qsizetype i) const { return {Type(i), Code(i), Text(i)}; }

QList<TValidatorErrorMsg> TValidatorMessages::ToList() const
{
    QList<TValidatorErrorMsg> list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(Message(i));
    return list;
}

QStringList TValidatorMessages::Lines() const
{
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append(Line(i));
    return lines;
}

QString TValidatorMessages::Joined() const
{
    QString text;
    // Puts a line break only between lines, so no messages give an empty string.
    for (qsizetype i = 0; i < size(); ++i) {
        if (i)
            text += QLatin1Char('\n');
        text += Line(i);
    }
    return text;
}

size_t TValidatorMessages::HeldBytes() const
{
    // The table's index: a node and a bucket per text.
    return sizeof(TData) + d->entries.capacity() * sizeof(TEntry) + d->textBytes
           + d->texts.capacity() * sizeof(TText) + d->index.size() * 64;
}

QString MessageLine(const TValidatorErrorMsg& message) { return Prefix(message.msgType) + message.msgText; }
