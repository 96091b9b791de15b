/*
 * Parses URL-encoded form bodies into an ordered list of decoded name/value pairs, and tests
 * whether a Content-Type value names that media type. Parse splits on '&' and decodes each name
 * and value with Decode. It rejects the whole body on a broken escape or a repeated name. Has and
 * Value then search the stored pairs linearly.
 */
#include "FormData.h"

#include <algorithm>
#include <cctype>

namespace standin {

namespace {

// Returns -1 for any non-hex character, which Decode treats as a broken escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// '+' stands for a space; %HH for the byte HH.
std::optional<std::string> Decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // The '%' needs two more characters: for "a%4" at i=1, size 3 minus 1 leaves 2, so it
            // fails.
            if (text.size() - i < 3)
                return std::nullopt;
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // "%41" gives 4*16+1 = 65; the decoded byte is not checked, so "%00" puts a NUL into
            // the output.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<TFormData> TFormData::Parse(std::string_view body)
{
    TFormData form;
    std::size_t start = 0;
    // The <= lets the piece after the last '&' be visited; start then becomes size+1 and ends the
    // loop. Empty pieces, from "a=1&&b=2" or an empty body, are skipped.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        auto name = Decode(pair.substr(0, eq));
        // A piece without '=' gets an empty value, so "flag" parses as flag with "".
        auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                                  : Decode(pair.substr(eq + 1));
        // Duplicates are compared after decoding, so "a=1&%61=2" is refused.
        if (!name || !value || form.Has(*name))
            return std::nullopt;
        form.fields_.emplace_back(std::move(*name), std::move(*value));
    }
    return form;
}

bool TFormData::Has(std::string_view name) const
{
    return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return f.first == name; });
}

const std::string& TFormData::Value(std::string_view name) const
{
    // A static empty string gives a reference that stays valid for a missing field.
    static const std::string empty;
    for (const auto& f : fields_)
        if (f.first == name)
            return f.second;
    return empty;
}

bool IsFormMediaType(std::string_view contentType)
{
    // Only the text before ';' counts, trimmed of spaces and tabs. Only the header side is
    // lowercased, so the constant must stay all lowercase.
    const std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
    constexpr std::string_view expected = "application/x-www-form-urlencoded";
    return type.size() == expected.size()
        && std::equal(type.begin(), type.end(), expected.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

} // namespace standin
