#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "shell/ipc/access_table.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace quorvalen {

// The origin the shell serves its embedded pages from.
inline constexpr std::string_view kAppOrigin = "quorvalen://localhost";

// A calling page's URL, parsed once for all the grants of a call.
struct CallingPage {
    std::optional<Url> url;  // nullopt when the URL does not parse
    bool app_origin = false;
};

CallingPage read_calling_page(std::string_view page_url);

// The page read last, for a reader of many calls: a web view calls many times from one page, whose
// URL is then parsed once rather than on every call.
class LastCallingPage {
public:
    // read_calling_page(page_url).
    const CallingPage& read(std::string_view page_url);

private:
    std::optional<std::string> url_;
    CallingPage page_;
};

// Reads a pattern of the form "https://HOST/*" (an empty path or "/" counts as "*"); the host
// is kept as the URL parser serialises it.
Result<RemoteUrlPattern> compile_remote_pattern(std::string_view text);

// True when the page's URL has the pattern's scheme and exactly its host on the default port.
bool page_matches_remote_pattern(const RemoteUrlPattern& pattern, const CallingPage& page);

}  // namespace quorvalen
