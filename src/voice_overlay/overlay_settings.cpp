#include "voice_overlay/overlay_settings.hpp"

#include <unordered_set>

namespace quorvalen {
namespace {

bool is_catalog_id_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_nonzero_u64_decimal(std::string_view digits) {
    if (digits.empty() || digits.front() == '0') return false;
    constexpr std::string_view kMax = "18446744073709551615";
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // Without leading zeros, a longer text is a larger number; equal lengths compare as text.
    return digits.size() < kMax.size() || (digits.size() == kMax.size() && digits <= kMax);
}

}  // namespace

Settings default_overlay_settings() { return Settings{}; }

Status validate_overlay_settings(const Settings& s) {
    if (s.position.x > 1000 || s.position.y > 1000 || s.opacity < 20 || s.opacity > 100 || s.maxUsers < 1 ||
        s.maxUsers > 25 || s.disabledGameIds.size() > kMaxDisabledGameIds) {
        return fail(std::string(kInvalidOverlaySettings));
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(s.disabledGameIds.size());
    for (const auto& identity : s.disabledGameIds) {
        if (!is_valid_game_identity(identity) || !seen.insert(identity).second) {
            return fail(std::string(kInvalidOverlayGameIdentity));
        }
    }
    return {};
}

bool is_valid_game_identity(std::string_view text) {
    constexpr std::string_view kCatalog = "catalog:";
    constexpr std::string_view kManual = "manual:";
    if (text.starts_with(kCatalog)) {
        const auto id = text.substr(kCatalog.size());
        if (id.empty() || id.size() > 128) return false;
        for (const char c : id) {
            if (!is_catalog_id_byte(c)) return false;
        }
        return true;
    }
    if (text.starts_with(kManual)) return is_nonzero_u64_decimal(text.substr(kManual.size()));
    return false;
}

std::string_view word_of(AvatarSize value) {
    switch (value) {
        case AvatarSize::Small: return "small";
        case AvatarSize::Medium: return "medium";
        case AvatarSize::Large: return "large";
    }
    return "medium";
}

std::string_view word_of(DisplayNames value) {
    switch (value) {
        case DisplayNames::Always: return "always";
        case DisplayNames::Speaking: return "speaking";
        case DisplayNames::Never: return "never";
    }
    return "always";
}

std::string_view word_of(DisplayUsers value) {
    switch (value) {
        case DisplayUsers::Always: return "always";
        case DisplayUsers::Speaking: return "speaking";
        case DisplayUsers::Active: return "active";
    }
    return "active";
}

}  // namespace quorvalen
