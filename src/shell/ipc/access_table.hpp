#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/strict_json.hpp"

namespace quorvalen {

// A compiled "https://HOST/*" page pattern: every page of that host over HTTPS on the default
// port, whatever its path, query, fragment or credentials.
struct RemoteUrlPattern {
    std::string text;
    std::string scheme;
    std::string host;
};

// Who may call: the program's own pages (the application origin) or pages matching a pattern.
struct CallerContext {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    // Shared between the entries of one origin; null for Local.
    std::shared_ptr<const RemoteUrlPattern> remote;
};

// One grant of a command.
struct CommandAccessEntry {
    CallerContext context;
    // Glob patterns; an entry matches when a window pattern matches the calling window's label or
    // a web-view pattern the calling web view's.
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::uint64_t> scope;
};

struct AccessScope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

// The resolved grants: for every command the full list of its grants. Looked up by the
// command's own text, without a copy.
struct AccessTable {
    std::map<std::string, std::vector<CommandAccessEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandAccessEntry>, std::less<>> denied;
    std::map<std::uint64_t, AccessScope> command_scopes;
    // Keyed by plugin name; the opener's URL patterns live under "opener".
    std::map<std::string, AccessScope> global_scopes;
    // The program's own commands are checked like plugin commands.
    bool own_commands_checked = true;
};

}  // namespace quorvalen
