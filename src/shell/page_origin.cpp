#include "shell/page_origin.hpp"

namespace quorvalen {
namespace {

// Engines report page URLs serialised, so a page of `origin` starts with the origin followed by
// the path's "/" (a port, credentials or other host make the prefix differ). Anything else is
// refused, the safe side for an access check.
bool starts_with_origin(std::string_view url, std::string_view origin) {
    return url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/';
}

}  // namespace

bool is_app_origin_page(std::string_view page_url) { return starts_with_origin(page_url, kAppOrigin); }

Result<RemoteUrlPattern> compile_remote_pattern(std::string_view text) {
    constexpr std::string_view kScheme = "https";
    constexpr std::string_view kSeparator = "://";
    if (!text.starts_with(kScheme) || text.substr(kScheme.size(), kSeparator.size()) != kSeparator) {
        return fail("only https://HOST/* page patterns are supported: " + std::string(text));
    }
    std::string_view rest = text.substr(kScheme.size() + kSeparator.size());
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (path != "/*" && path != "/" && !path.empty()) {
        return fail("only https://HOST/* page patterns are supported: " + std::string(text));
    }
    if (host.empty()) return fail("page pattern without a host: " + std::string(text));
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!allowed) return fail("page pattern host must be a lower-case host name: " + std::string(text));
    }
    return RemoteUrlPattern{std::string(text), std::string(kScheme), std::string(host)};
}

bool page_matches_remote_pattern(const RemoteUrlPattern& pattern, std::string_view page_url) {
    const std::string origin = pattern.scheme + "://" + pattern.host;
    return starts_with_origin(page_url, origin);
}

}  // namespace quorvalen
