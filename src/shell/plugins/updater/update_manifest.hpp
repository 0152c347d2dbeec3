#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell_config.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// The longest version an update may carry: what the post-update marker keeps.
inline constexpr std::size_t kMaxUpdateVersionBytes = 64;

// One platform's package: where to download it and its minisign signature file.
struct UpdatePackage {
    std::string url;        // https only
    std::string signature;  // the signature file's text (the manifest carries it in Base64)
};

// The update manifest served at the update endpoint (its format is in the README).
struct UpdateManifest {
    std::string version;  // as written, without one leading "v"
    SemanticVersion parsed_version;
    std::string notes;     // may be empty
    std::string pub_date;  // may be empty
    std::map<std::string, UpdatePackage> platforms;
    Json raw;
};

// "linux-" and the machine's architecture as the kernel names it ("linux-x86_64", "linux-aarch64").
std::string linux_platform_key();

Result<UpdateManifest> parse_update_manifest(std::string_view text);

// Semantic-version precedence: -1, 0 or 1. Build metadata does not count.
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

// The package to offer: the manifest's entry for `platform` when the manifest's version is higher
// than `installed`; nothing when it is not. An error when a newer version has no package for
// this platform.
Result<std::optional<UpdatePackage>> offered_package(const UpdateManifest& manifest, const SemanticVersion& installed,
                                                     std::string_view platform);

// True for an absolute https URL with a host.
bool is_https_url(std::string_view url);

}  // namespace quorvalen
