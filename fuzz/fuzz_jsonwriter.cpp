// The indented JSON writer on whatever parses.
//
// Checked: the indented text parses back to an equal value (members in the
// same order), both writers give the same text, and the text stays within a
// constant factor of the input (64 bytes per input byte plus 1 KB).
#include "fuzz/FuzzSupport.h"
#include "iiif/JsonUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Equal values, member order included. Boost.JSON's own operator== copies
// every member of the objects it compares, which for nested objects takes
// memory quadratic in the depth; this walk copies nothing and does not recurse.
bool Same(const json::value& a, const json::value& b)
{
    std::vector<std::pair<const json::value*, const json::value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->is_object()) {
            if (!y->is_object() || x->get_object().size() != y->get_object().size())
                return false;
            auto j = y->get_object().begin();
            for (const json::key_value_pair& member : x->get_object()) {
                if (member.key() != j->key())
                    return false;
                pending.emplace_back(&member.value(), &j->value());
                ++j;
            }
        } else if (x->is_array()) {
            if (!y->is_array() || x->get_array().size() != y->get_array().size())
                return false;
            for (std::size_t i = 0; i < x->get_array().size(); ++i)
                pending.emplace_back(&x->get_array()[i], &y->get_array()[i]);
        } else if ((x->is_double() && std::isnan(x->get_double())) || (y->is_double() && std::isnan(y->get_double()))) {
            // Boost.JSON 1.81 reads some zero mantissas with huge exponents
            // as NaN, which the writer writes as null.
            if (!x->is_null() && !y->is_null())
                return false;
        } else if (x->is_double() && y->is_double()) {
            // Boost.JSON 1.81 reads some numbers a few units in the last
            // place away from the shortest form it writes (long mantissas,
            // exponent forms): equal within four units.
            const double p = x->get_double();
            const double q = y->get_double();
            if (p != q && std::fabs(p - q) > 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(p), std::fabs(q)))
                return false;
        } else if (y->is_structured() || *x != *y) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    const auto parsed = jsonutil::TryParse(fuzz::Bytes(data, size));
    if (!parsed)
        return 0;
    const QByteArray indented = jsonutil::WriteIndentedUtf8(*parsed);
    FUZZ_CHECK(std::size_t(indented.size()) <= size * 64 + 1024);
    const auto again = jsonutil::TryParse(std::string_view(indented.constData(), std::size_t(indented.size())));
    FUZZ_CHECK(again);
    FUZZ_CHECK(Same(*again, *parsed));
    const std::string text = jsonutil::WriteIndented(*parsed, 2, std::size_t(indented.size()));
    FUZZ_CHECK(text == std::string_view(indented.constData(), std::size_t(indented.size())));
    return 0;
}
