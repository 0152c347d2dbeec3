#include "voice_overlay/overlay_webview_rules.hpp"

#include "support/unicode.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/overlay_trust.hpp"

namespace quorvalen {
namespace {

constexpr std::size_t kNavigationPathCharacters = 120;

// The first `count` scalar values of UTF-8 text; malformed input ends the prefix.
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t offset = 0;
    for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
        std::size_t next = offset;
        if (!next_code_point(text, next)) break;
        offset = next;
    }
    return text.substr(0, offset);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> overlay_page_headers(std::string_view request_url) {
    const auto url = parse_url(request_url);
    if (!url || !is_local_asset_origin(*url)) return {};
    return {{"Content-Security-Policy", std::string(kOverlayContentSecurityPolicy)},
            {"X-Content-Type-Options", "nosniff"}};
}

std::string overlay_navigation_blocked_text(const Url& target) {
    std::string text(kNavigationBlockedPrefix);
    text += target.scheme;
    text += ' ';
    text += utf8_prefix(target.path, kNavigationPathCharacters);
    return text;
}

}  // namespace quorvalen
