#pragma once
// Decoding of an application/x-www-form-urlencoded request body.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

class TFormData {
public:
    // Fields in body order. nullopt when the body is not a well-formed form: a
    // broken percent escape, or the same field name twice (which would leave it
    // open which value counts).
    static std::optional<TFormData> Parse(std::string_view body);

    bool Has(std::string_view name) const;
    // The field's decoded value; empty text when the field is missing.
    const std::string& Value(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// True when the media type of a Content-Type header value is
// application/x-www-form-urlencoded (parameters such as charset are allowed).
bool IsFormMediaType(std::string_view contentType);

} // namespace standin
