#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvalen {

using Json = nlohmann::ordered_json;

enum class DuplicateKeys { Refuse, KeepLast };

struct StrictJsonOptions {
    DuplicateKeys duplicates = DuplicateKeys::Refuse;
    // Nesting bound: documents come from pages and the network.
    std::size_t max_depth = 128;
};

// Parses one JSON value that spans the whole text. A byte-order mark, a raw NUL byte anywhere,
// whitespace other than space, tab, line feed and carriage return, trailing content, invalid UTF-8
// and lone surrogates are refused. Members keep their document order; with KeepLast a repeated key
// keeps its first place and its last value. Time grows linearly with the text, whatever the number
// of keys. Error texts are for logs, not for pages.
Result<Json> parse_strict_json(std::string_view text, const StrictJsonOptions& options = {});

enum class UnknownKeys { Refuse, Skip };

// A record that may be written as an object keyed by name or as an array in key order.
struct RecordForm {
    std::span<const std::string_view> keys;
    UnknownKeys unknown = UnknownKeys::Skip;
    bool accepts_array = true;
};

// One slot per key of the form, null where the member or element is absent. Fails on a value
// that is neither form, an unknown key the form refuses, or more elements than keys.
Result<std::vector<const Json*>> record_members(const Json& value, const RecordForm& form);

// Typed views that accept exactly one JSON type; numbers only when written as whole numbers
// within range (no fraction, no exponent, no sign for the unsigned forms).
std::optional<bool> json_bool(const Json& value);
const std::string* json_string(const Json& value);
std::optional<std::uint64_t> json_u64(const Json& value);
std::optional<std::uint32_t> json_u32(const Json& value);
std::optional<std::int64_t> json_i64(const Json& value);

// Whether the value written as compact JSON text (invalid UTF-8 replaced, as the shell writes what
// pages receive) has at most `max_bytes` bytes. Writing stops once the bound is passed, so a large
// value costs no more than the bound.
bool json_text_fits(const Json& value, std::size_t max_bytes);

// "a boolean", "a string", ... for messages that describe a mismatch.
std::string json_type_phrase(const Json& value);

}  // namespace quorvalen
