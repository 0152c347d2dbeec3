#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/strict_json.hpp"

namespace quorvalen {

// A named list of commands that a grant may draw on.
struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    // Scope values; absent on every permission but the opener's default URLs.
    std::optional<std::vector<Json>> scope_allow;
    std::optional<std::vector<Json>> scope_deny;
};

// The default set of a manifest: references to permissions, bare for the same manifest
// ("allow-enable"), "<manifest>:<permission>" for another one ("core:window:default").
struct PermissionSet {
    std::string identifier = "default";
    std::string description;
    std::vector<std::string> members;
};

// The permissions one command owner offers.
struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
};

// Keyed by owner: "__app-acl__" for the program's own commands, "core", "core:<module>" and the
// plugin names for the rest.
using ManifestTable = std::map<std::string, PermissionManifest>;

}  // namespace quorvalen
