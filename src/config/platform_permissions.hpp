#pragma once
#include <string>
#include <string_view>

#include "shell/ipc/permission_manifest.hpp"

namespace quorvalen {

// The permission vocabulary of the shell's core and plugins that the grants draw on: in each
// manifest every command c has "allow-c" and "deny-c" (with "_" written "-"); the opener adds
// "allow-default-urls", which carries the URL patterns it may open.
ManifestTable build_platform_manifests();

// "allow-" or "deny-" and the command with every "_" turned into "-".
std::string command_permission_identifier(std::string_view prefix, std::string_view command);

}  // namespace quorvalen
