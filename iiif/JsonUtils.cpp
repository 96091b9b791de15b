#include "iiif/JsonUtils.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

namespace jsonutil {

namespace {

// Length of the well-formed UTF-8 sequence starting at p, or 0 when ill-formed.
inline size_t SequenceLength(const unsigned char* p, const unsigned char* end) noexcept
{
    const unsigned char c = p[0];
    const size_t left = size_t(end - p);
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return (left >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return 0;
        if (c == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (c == 0xED && p[1] > 0x9F)
            return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        if (c == 0xF0 && p[1] < 0x90)
            return 0;
        if (c == 0xF4 && p[1] > 0x8F)
            return 0;
        return 4;
    }
    return 0;
}

// Length of the maximal ill-formed prefix to replace by one U+FFFD.
inline size_t BadLength(const unsigned char* p, const unsigned char* end) noexcept
{
    size_t n = 1;
    while (p + n < end && (p[n] & 0xC0) == 0x80 && n < 3)
        ++n;
    const unsigned char c = p[0];
    // A lead byte followed by a truncated tail: swallow the tail with it.
    if (c >= 0xC2 && c <= 0xF4)
        return n;
    return 1;
}

size_t FirstInvalid(std::string_view bytes) noexcept
{
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* const begin = p;
    auto* const end = p + bytes.size();
    while (p < end) {
        // Fast path over ASCII, eight bytes at a time.
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const size_t n = SequenceLength(p, end);
        if (n == 0)
            return size_t(p - begin);
        p += n;
    }
    return bytes.size();
}

} // namespace

bool IsValidUtf8(std::string_view bytes) noexcept { return FirstInvalid(bytes) == bytes.size(); }

std::string SanitizeUtf8(std::string_view bytes)
{
    size_t bad = FirstInvalid(bytes);
    if (bad == bytes.size())
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    out.append(bytes.data(), bad);
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + bad;
    auto* const end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
    while (p < end) {
        const size_t n = SequenceLength(p, end);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            p += BadLength(p, end);
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return out;
}

QString ToQ(json::string_view s)
{
    if (s.size() >= 3 && s.data()[0] == '\xEF' && s.data()[1] == '\xBB' && s.data()[2] == '\xBF')
        return QString(QChar(0xFEFF)) + QString::fromUtf8(s.data() + 3, qsizetype(s.size() - 3));
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString BytesToText(const QByteArray& bytes)
{
    // QString::fromUtf8 already turns ill-formed sequences into U+FFFD.
    return QString::fromUtf8(bytes);
}

namespace {

inline int HexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at p (p[0] is the backslash), or -1.
inline long EscapeAt(std::string_view t, size_t p) noexcept
{
    if (p + 6 > t.size() || t[p] != '\\' || t[p + 1] != 'u')
        return -1;
    long v = 0;
    for (size_t k = 2; k < 6; ++k) {
        const int d = HexDigit(t[p + k]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Rewrites "\u" escapes of UTF-16 surrogates that do not form a pair as
// "\ufffd" (the same length), as ill-formed UTF-8 bytes already become U+FFFD.
// False when there was nothing to rewrite.
bool RepairSurrogateEscapes(std::string& text)
{
    bool changed = false;
    const std::string_view t(text);
    size_t p = t.find('\\');
    while (p != std::string_view::npos && p + 1 < t.size()) {
        if (t[p + 1] != 'u') {
            p = t.find('\\', p + 2); // any other escape is two characters
            continue;
        }
        const long unit = EscapeAt(t, p);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = EscapeAt(t, p + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                p = t.find('\\', p + 12);
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            text.replace(p + 2, 4, "fffd");
            changed = true;
        }
        p = t.find('\\', p + 2);
    }
    return changed;
}

} // namespace

std::optional<json::value> TryParse(std::string_view text, json::storage_ptr storage)
{
    // A UTF-8 byte-order mark is not part of the text.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.remove_prefix(3);
    json::parse_options opt;
    opt.max_depth = kMaxDepth;
    boost::system::error_code ec;
    // Made on the parse's own storage: assigning a parse made on another one
    // would copy the whole tree.
    json::value v(storage);
    std::string clean;
    if (IsValidUtf8(text)) {
        v = json::parse(json::string_view(text.data(), text.size()), ec, storage, opt);
    } else {
        clean = SanitizeUtf8(text);
        v = json::parse(Sv(clean), ec, storage, opt);
    }
    if (ec && text.find("\\u") != std::string_view::npos) {
        // Only a text that does not parse pays for the search of lone surrogates.
        if (clean.empty())
            clean.assign(text);
        if (RepairSurrogateEscapes(clean)) {
            ec.clear();
            v = json::parse(Sv(clean), ec, storage, opt);
        }
    }
    if (ec)
        return std::nullopt;
    return v;
}

std::optional<json::value> TryParse(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return TryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
}

json::object ParseObject(std::string_view text)
{
    auto v = TryParse(text);
    if (!v)
        throw EFolianneError(QStringLiteral("Invalid JSON text"));
    if (!v->is_object())
        throw EFolianneError(QStringLiteral("JSON text is not an object"));
    return std::move(v->as_object());
}

json::object ParseObject(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return ParseObject(std::string_view(bytes.constData(), size_t(bytes.size())));
}

static QString NumberText(double d)
{
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
        return QString::number(qint64(d));
    return QString::number(d, 'g', 15);
}

QString ValueAsText(const json::value& v)
{
    switch (v.kind()) {
    case json::kind::string:
        return ToQ(v.get_string());
    case json::kind::int64:
        return QString::number(v.get_int64());
    case json::kind::uint64:
        return QString::number(v.get_uint64());
    case json::kind::double_:
        return NumberText(v.get_double());
    case json::kind::bool_:
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case json::kind::null:
        return QString();
    case json::kind::object:
    case json::kind::array:
        break;
    }
    throw EFolianneError(QStringLiteral("Value cannot be read as text"));
}

QString ReadText(const json::object& o, std::string_view key)
{
    const json::value* v = Find(o, key);
    return v ? ValueAsText(*v) : QString();
}

static int CheckedInt(double d)
{
    const double t = std::trunc(d);
    if (!std::isfinite(t) || t < double(std::numeric_limits<int>::min()) || t > double(std::numeric_limits<int>::max()))
        throw EFolianneError(QStringLiteral("Number out of integer range"));
    return int(t);
}

int ValueAsInt(const json::value& v)
{
    switch (v.kind()) {
    case json::kind::int64:
        return CheckedInt(double(v.get_int64()));
    case json::kind::uint64:
        return CheckedInt(double(v.get_uint64()));
    case json::kind::double_:
        return CheckedInt(v.get_double());
    case json::kind::string: {
        const QString s = ToQ(v.get_string()).trimmed();
        bool ok = false;
        const qlonglong n = s.toLongLong(&ok);
        if (ok)
            return CheckedInt(double(n));
        const double d = s.toDouble(&ok);
        if (ok)
            return CheckedInt(d);
        break;
    }
    default:
        break;
    }
    throw EFolianneError(QStringLiteral("Value cannot be read as integer"));
}

int ReadInt(const json::object& o, std::string_view key)
{
    const json::value* v = Find(o, key);
    return v ? ValueAsInt(*v) : 0;
}

int ReadDimension(const json::object& o, std::string_view key)
{
    const json::value* v = Find(o, key);
    if (!v)
        return 0;
    try {
        return std::max(0, ValueAsInt(*v));
    } catch (const EFolianneError&) {
        // Only a number out of range is a missing size; another kind stays an error.
        if (v->is_number())
            return 0;
        if (v->is_string()) {
            bool ok = false;
            ToQ(v->get_string()).trimmed().toDouble(&ok);
            if (ok)
                return 0;
        }
        throw;
    }
}

const json::object& ReadObject(const json::object& o, std::string_view key)
{
    static const json::object empty;
    const json::value* v = Find(o, key);
    if (!v)
        return empty;
    if (!v->is_object())
        throw EFolianneError(QStringLiteral("Member '%1' is not an object").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return v->get_object();
}

const json::array& ReadArray(const json::object& o, std::string_view key)
{
    static const json::array empty;
    const json::value* v = Find(o, key);
    if (!v)
        return empty;
    if (!v->is_array())
        throw EFolianneError(QStringLiteral("Member '%1' is not an array").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return v->get_array();
}

std::string WriteCompact(const json::value& v) { return json::serialize(v); }

namespace {

template <class Out>
void Append(Out& out, const std::string& s)
{
    out.append(s.data(), decltype(out.size())(s.size()));
}

// Lines are indented for this many levels at most: deeper nesting is written
// at that depth, so the text stays within a small multiple of the input.
constexpr size_t kMaxIndentLevels = 20;

// Written without recursion: whatever nesting the parser accepts is handled
// on an ordinary thread stack.
template <class Out>
void WriteIndentedTo(Out& out, const json::value& root, int indent)
{
    struct TFrame {
        const json::value* container;
        size_t next; // index of the next member or element
    };
    std::vector<TFrame> stack;
    auto newline = [&](size_t level) {
        out.push_back('\n');
        out.append(decltype(out.size())(size_t(indent) * std::min(level, kMaxIndentLevels)), ' ');
    };
    // Writes a scalar or an empty container whole; opens any other container.
    auto begin = [&](const json::value& v) {
        if (v.is_object() && !v.get_object().empty()) {
            out.push_back('{');
            stack.push_back({&v, 0});
        } else if (v.is_array() && !v.get_array().empty()) {
            out.push_back('[');
            stack.push_back({&v, 0});
        } else if (v.is_object()) {
            out.append("{}");
        } else if (v.is_array()) {
            out.append("[]");
        } else if (v.is_double() && std::isnan(v.get_double())) {
            // The parser makes NaN of some texts ("0e39551615"); JSON has no
            // such number.
            out.append("null");
        } else if (v.is_double() && std::isinf(v.get_double())) {
            // A number past the range of a double reads as infinity; written
            // back past the range, it reads the same again.
            out.append(v.get_double() < 0 ? "-1e999" : "1e999");
        } else {
            Append(out, json::serialize(v));
        }
    };
    begin(root);
    while (!stack.empty()) {
        const size_t level = stack.size();
        TFrame& frame = stack.back();
        const size_t i = frame.next++;
        if (frame.container->is_object()) {
            const json::object& o = frame.container->get_object();
            if (i == o.size()) {
                stack.pop_back();
                newline(level - 1);
                out.push_back('}');
                continue;
            }
            if (i > 0)
                out.push_back(',');
            newline(level);
            const json::key_value_pair& kv = *(o.begin() + i);
            Append(out, json::serialize(json::string_view(kv.key())));
            out.append(": ");
            begin(kv.value()); // may grow the stack: frame is not used after this
        } else {
            const json::array& a = frame.container->get_array();
            if (i == a.size()) {
                stack.pop_back();
                newline(level - 1);
                out.push_back(']');
                continue;
            }
            if (i > 0)
                out.push_back(',');
            newline(level);
            begin(a[i]);
        }
    }
}

} // namespace

std::string WriteIndented(const json::value& v, int indent, size_t sizeHint)
{
    std::string out;
    out.reserve(sizeHint);
    WriteIndentedTo(out, v, indent);
    return out;
}

QByteArray WriteIndentedUtf8(const json::value& v, int indent, size_t sizeHint)
{
    QByteArray out;
    out.reserve(qsizetype(sizeHint));
    WriteIndentedTo(out, v, indent);
    return out;
}

} // namespace jsonutil
