#include "game_activity/game_identifiers.hpp"

#include "support/text_checks.hpp"
#include "support/unicode.hpp"

namespace quorvalen::game_activity {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// General categories Cc and Cf.
constexpr Range kControlAndFormat[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

bool is_catalog_id_key(std::string_view text) { return is_valid_identifier(text, kCatalogIdKeyMaxBytes); }

bool is_registered_game_id(std::string_view text) { return is_valid_identifier(text, kRegisteredGameIdMaxBytes); }

bool validate_registered_game_keys(const std::set<std::string>& first, const std::set<std::string>& second) {
    for (const auto* set : {&first, &second}) {
        for (const auto& key : *set) {
            if (!is_catalog_id_key(key)) return true;
        }
    }
    return false;
}

bool is_control_or_format_character(char32_t c) {
    for (const auto& range : kControlAndFormat) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

Result<std::string> validate_game_name(std::string_view name) {
    // Texts reach us as decoded JSON strings; anything that is not UTF-8 cannot be a name.
    if (!is_valid_utf8(name)) return fail(kGameNameText);
    const std::string_view trimmed = trim_unicode_white_space(name);
    std::size_t count = 0;
    std::size_t offset = 0;
    while (offset < trimmed.size()) {
        const auto c = next_code_point(trimmed, offset);
        if (!c || is_control_or_format_character(*c)) return fail(kGameNameText);
        if (++count > kGameNameMaxCharacters) return fail(kGameNameText);
    }
    if (count == 0) return fail(kGameNameText);
    return std::string(trimmed);
}

std::string manual_game_id(std::uint64_t next_manual_id) { return "manual:" + std::to_string(next_manual_id); }

std::string catalog_game_id(std::string_view catalog_id, std::uint64_t path_hash) {
    std::string id = "catalog:";
    id.append(catalog_id);
    id.push_back(':');
    id += hex16(path_hash);
    return id;
}

std::string hex16(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return out;
}

}  // namespace quorvalen::game_activity
