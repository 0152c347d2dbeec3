#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc/access_authority.hpp"
#include "shell/ipc/access_table.hpp"
#include "shell/ipc/permission_manifest.hpp"
#include "support/result.hpp"

namespace quorvalen {

// A remote origin of the service: its role and host (a deployment setting).
struct RemoteOrigin {
    std::string_view label;
    std::string host;
};

// The eleven remote origins, in the order a command's grants list them.
std::vector<RemoteOrigin> deployment_remote_origins();

// All eighteen manifests: the program's own and the shell's vocabulary.
ManifestTable build_permission_manifests();

// The commands a permission reference grants, keyed as the IPC bridge names them: own commands
// bare, others "plugin:<plugin>|<command>". A reference is "<manifest>:<permission>"; the
// permission "default" stands for the manifest's default set.
Result<std::vector<std::string>> granted_commands(const ManifestTable& manifests, std::string_view reference);

// The resolved grants of every command for these origins.
Result<AccessTable> build_access_table(const ManifestTable& manifests, const std::vector<RemoteOrigin>& origins);

// The authority the shell consults on every IPC call, built from the built-in data.
Result<AccessAuthority> build_access_authority(const std::vector<RemoteOrigin>& origins = deployment_remote_origins());

}  // namespace quorvalen
