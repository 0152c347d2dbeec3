#pragma once
#include <string_view>

#include "shell/ipc/permission_manifest.hpp"

namespace quorvalen {

// The key of the program's own manifest.
inline constexpr std::string_view kAppAclManifestKey = "__app-acl__";

// Eleven permissions, each allowing a fixed list of own commands; every own command lies in
// exactly one of them.
PermissionManifest build_app_acl_manifest();

}  // namespace quorvalen
