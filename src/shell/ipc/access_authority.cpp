/*
 * Decides whether a page may run a command by walking that command's grants, and whether a URL may
 * be opened by matching it against the opener's patterns. Both resolve() and check() go through
 * for_each_grant(), so they agree on which grants cover a caller: the first collects them, the
 * second stops at one. Refusal is the default: a command or URL that no entry allows is turned
 * down.
 */
#include "shell/ipc/access_authority.hpp"

#include <fnmatch.h>

namespace quorvalen {
namespace {

bool context_matches(const CallerContext& context, const CallingPage& page) {
    // A local grant covers the application origin alone; a remote page needs a remote grant whose
    // pattern is set and matches.
    if (context.kind == CallerContext::Kind::Local) return page.app_origin;
    // The application origin matches `local` only.
    return !page.app_origin && context.remote && page_matches_remote_pattern(*context.remote, page);
}

bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
    // An empty list matches nothing, so a grant with neither window nor web-view patterns covers
    // nobody.
    for (const auto& pattern : patterns) {
        if (label_matches(pattern, label)) return true;
    }
    return false;
}

// Hands `take` each grant of `command` that covers the caller, until it answers false.
template <typename Take>
void for_each_grant(const AccessTable& table, std::string_view command, std::string_view window_label,
                    std::string_view webview_label, const CallingPage& page, Take take) {
    // Denial goes by command name alone: the contexts and labels of the denied entries are not
    // read, so one key here refuses the command to every caller, whatever `allowed` holds.
    if (table.denied.contains(command)) return;
    const auto found = table.allowed.find(command);
    if (found == table.allowed.end()) return;
    for (const auto& entry : found->second) {
        if (!context_matches(entry.context, page)) continue;
        if (!any_label_matches(entry.windows, window_label) && !any_label_matches(entry.webviews, webview_label)) continue;
        if (!take(entry)) return;
    }
}

bool scope_lists_url(const std::vector<Json>& values, std::string_view url) {
    for (const auto& value : values) {
        // Entries that are not objects with a text "url" are passed over, so they neither allow
        // nor deny anything.
        if (!value.is_object()) continue;
        const auto member = value.find("url");
        if (member == value.end() || !member->is_string()) continue;
        if (label_matches(member->get<std::string>(), url)) return true;
    }
    return false;
}

}  // namespace

bool label_matches(const std::string& pattern, std::string_view label) {
    // fnmatch needs terminated text; without FNM_PATHNAME "*" already spans "/" as "**" does.
    if (label.find('\0') != std::string_view::npos) return false;
    // The whole label must match: "main-*" takes "main-2" but not "main". An fnmatch error also
    // counts as no match.
    return ::fnmatch(pattern.c_str(), std::string(label).c_str(), 0) == 0;
}

AccessAuthority::AccessAuthority(ManifestTable manifests, AccessTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {}

std::vector<const CommandAccessEntry*> AccessAuthority::resolve(std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const CallingPage& page) const {
    std::vector<const CommandAccessEntry*> matching;
    for_each_grant(table_, command, window_label, webview_label, page, [&](const CommandAccessEntry& entry) {
        // The pointers lead into table_, so they must not outlive this authority.
        matching.push_back(&entry);
        return true;
    });
    return matching;
}

Status AccessAuthority::check(const Invocation& invocation) const {
    return check(invocation, read_calling_page(invocation.caller.url));
}

Status AccessAuthority::check(const Invocation& invocation, const CallingPage& page) const {
    // One web view per window: the web view carries its window's label.
    const auto& caller = invocation.caller;
    bool granted = false;
    for_each_grant(table_, invocation.command, caller.window_label, caller.window_label, page, [&](const CommandAccessEntry&) {
        granted = true;
        // One grant is enough, so the walk ends here.
        return false;
    });
    if (!granted) return fail(command_not_allowed_text(invocation.command));
    return {};
}

Status AccessAuthority::check_open_url(std::string_view url) const {
    const auto scope = table_.global_scopes.find("opener");
    if (scope == table_.global_scopes.end() || scope_lists_url(scope->second.deny, url) ||
        !scope_lists_url(scope->second.allow, url)) {
        return fail(open_url_not_allowed_text(url));
    }
    return {};
}

std::string command_not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string open_url_not_allowed_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }

}  // namespace quorvalen
