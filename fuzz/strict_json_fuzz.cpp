// The strict JSON reader: whatever it accepts writes back to a text it reads as the same value,
// and refusing repeated keys accepts a part of what keeping the last one accepts.
#include "fuzz_input.hpp"
#include "support/strict_json.hpp"

using namespace quorvalen;
using fuzz::require;

namespace {

constexpr std::string_view kRecordKeys[] = {"a", "version", "games"};

void read_views(const Json& value) {
    (void)json_bool(value);
    (void)json_string(value);
    (void)json_u64(value);
    (void)json_u32(value);
    (void)json_i64(value);
    (void)json_type_phrase(value);
    for (const auto unknown : {UnknownKeys::Refuse, UnknownKeys::Skip}) {
        if (const auto members = record_members(value, {.keys = kRecordKeys, .unknown = unknown})) {
            require(members->size() == std::size(kRecordKeys));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const auto refused = parse_strict_json(text);
    const auto kept = parse_strict_json(text, {.duplicates = DuplicateKeys::KeepLast});
    if (refused) require(kept && *kept == *refused);
    if (!kept) return 0;
    const auto again = parse_strict_json(kept->dump());
    require(again && *again == *kept);
    read_views(*kept);
    if (kept->is_structured()) {
        for (const auto& member : *kept) read_views(member);
    }
    return 0;
}
