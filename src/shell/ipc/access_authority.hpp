#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "shell/invocation.hpp"
#include "shell/ipc/access_table.hpp"
#include "shell/ipc/page_origin.hpp"
#include "shell/ipc/permission_manifest.hpp"
#include "support/result.hpp"

namespace quorvalen {

// The shell's check of every IPC call, own and plugin, against the built-in grants. Read-only
// after construction, so any thread may consult it without a lock.
class AccessAuthority {
public:
    AccessAuthority(ManifestTable manifests, AccessTable table);

    const ManifestTable& manifests() const { return manifests_; }
    const AccessTable& table() const { return table_; }

    // The grants of `command` that match the caller; empty when the call is refused.
    std::vector<const CommandAccessEntry*> resolve(std::string_view command, std::string_view window_label,
                                                   std::string_view webview_label, const CallingPage& page) const;

    // "Command <name> not allowed by ACL" unless a grant matches the calling page and window.
    Status check(const Invocation& invocation) const;
    // The same with the caller's page already read from invocation.caller.url.
    Status check(const Invocation& invocation, const CallingPage& page) const;

    // The opener's check of a URL against its global scope: "Not allowed to open url <url>".
    Status check_open_url(std::string_view url) const;

private:
    ManifestTable manifests_;
    AccessTable table_;
};

std::string command_not_allowed_text(std::string_view command);
std::string open_url_not_allowed_text(std::string_view url);

// Glob match of a window or web-view label ("*", "**", "?" and character ranges).
bool label_matches(const std::string& pattern, std::string_view label);

}  // namespace quorvalen
