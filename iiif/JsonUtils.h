#pragma once
// Lenient JSON reading, shared by every module.
//
// The conventions: a missing string reads as empty text, a missing integer as 0,
// a missing object or array as an empty one; a member of the wrong kind is an
// error (EFolianneError). Bytes are decoded as UTF-8 once; a byte sequence that
// is not valid UTF-8 becomes U+FFFD rather than making the whole text unreadable.
#include "iiif/Errors.h"

#include <QByteArray>
#include <QString>
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace json = boost::json;

namespace jsonutil {

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes) noexcept;
// The bytes with every ill-formed sequence replaced by U+FFFD (copied only when needed).
std::string SanitizeUtf8(std::string_view bytes);
QString BytesToText(const QByteArray& bytes);

// Deepest nesting of arrays and objects a text may have.
constexpr size_t kMaxDepth = 4096;

// Parse a text as JSON; nullopt when it is not JSON. A UTF-8 byte-order mark
// is skipped; invalid UTF-8, and "\u" escapes of surrogates that do not form a
// pair, are read as U+FFFD.
// storage: where the parsed value lives (a monotonic resource suits large,
// read-only documents).
std::optional<json::value> TryParse(std::string_view text, json::storage_ptr storage = {});
std::optional<json::value> TryParse(const QString& text);
// Parse a text as a JSON object; raises EFolianneError when it is not one.
json::object ParseObject(std::string_view text);
json::object ParseObject(const QString& text);

// A JSON string as text; a leading U+FEFF is part of the text, not a mark to drop.
QString ToQ(json::string_view s);
inline json::string_view Sv(const std::string& s) { return json::string_view(s.data(), s.size()); }

// Member lookup; nullptr when missing.
inline const json::value* Find(const json::object& o, std::string_view key)
{
    return o.if_contains(json::string_view(key.data(), key.size()));
}

// A value as text: a string gives its value, a number its decimal form, a
// boolean "true"/"false", null the empty text. Objects and arrays raise.
QString ValueAsText(const json::value& v);
// A member as text: missing reads as empty text.
QString ReadText(const json::object& o, std::string_view key);
// A member as a 32-bit integer: missing reads 0; a fractional number is
// truncated toward zero; a string holding a number is converted; anything else raises.
int ValueAsInt(const json::value& v);
int ReadInt(const json::object& o, std::string_view key);
// A width or height: read as ReadInt, except that a value that is negative or
// does not fit 32 bits reads 0 (a missing size), not an error.
int ReadDimension(const json::object& o, std::string_view key);
// A member as object: missing gives an empty object; another kind raises.
const json::object& ReadObject(const json::object& o, std::string_view key);
// A member as array: missing gives an empty array; another kind raises.
const json::array& ReadArray(const json::object& o, std::string_view key);

// Compact and indented serialisation; member order is kept.
std::string WriteCompact(const json::value& v);
// sizeHint: expected length, reserved up front (large documents).
std::string WriteIndented(const json::value& v, int indent = 2, size_t sizeHint = 0);
QByteArray WriteIndentedUtf8(const json::value& v, int indent = 2, size_t sizeHint = 0);

} // namespace jsonutil
