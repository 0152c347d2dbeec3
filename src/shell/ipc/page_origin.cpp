#include "shell/ipc/page_origin.hpp"

namespace quorvalen {

CallingPage read_calling_page(std::string_view page_url) {
    CallingPage page{.url = parse_url(page_url)};
    const auto& url = page.url;
    // The shell serves its pages without credentials or a port; anything else is another origin.
    page.app_origin = url && url->scheme == "quorvalen" && url->host == "localhost" && !url->port &&
                      url->username.empty() && url->password.empty();
    return page;
}

const CallingPage& LastCallingPage::read(std::string_view page_url) {
    if (url_ != page_url) {
        page_ = read_calling_page(page_url);
        url_ = page_url;
    }
    return page_;
}

Result<RemoteUrlPattern> compile_remote_pattern(std::string_view text) {
    const auto refuse = [&] { return fail("only https://HOST/* page patterns are supported: " + std::string(text)); };
    const auto url = parse_url(text);
    if (!url || url->scheme != "https" || !url->host || url->host->empty()) return refuse();
    // A wildcard or a fixed port, path, query or user would need the general pattern matcher.
    if (url->host->find('*') != std::string::npos || url->port || !url->username.empty() || !url->password.empty() ||
        (url->path != "/" && url->path != "/*") || url->query || url->fragment) {
        return refuse();
    }
    return RemoteUrlPattern{std::string(text), url->scheme, *url->host};
}

// Path, query and fragment are wildcards; so are user name and password, which a URL pattern
// leaves unset unless it names them. The port is the scheme's default only.
bool page_matches_remote_pattern(const RemoteUrlPattern& pattern, const CallingPage& page) {
    const auto& url = page.url;
    return url && url->scheme == pattern.scheme && url->host == pattern.host && !url->port;
}

}  // namespace quorvalen
