// The update manifest as the updater reads it: a manifest it accepts offers nothing to a program
// of its own version, orders versions consistently, and carries signatures the updater can read.
#include "fuzz_input.hpp"
#include "shell/plugins/updater/minisign.hpp"
#include "shell/plugins/updater/update_manifest.hpp"
#include "support/semantic_version.hpp"

using namespace quorvalen;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = parse_update_manifest(fuzz::as_text(data, size));
    if (!manifest) return 0;
    const auto& version = manifest->parsed_version;
    require(compare_semantic_versions(version, version) == 0);
    const auto same = offered_package(*manifest, version, linux_platform_key());
    require(same && !same->has_value());
    for (const auto* other : {"0.0.0", "0.1.31", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0+build.5"}) {
        const auto installed = parse_semantic_version(other);
        require(installed.has_value());
        require(compare_semantic_versions(version, *installed) == -compare_semantic_versions(*installed, version));
        if (const auto offered = offered_package(*manifest, *installed, "linux-x86_64"); offered && *offered) {
            require(is_https_url((*offered)->url));
        }
    }
    for (const auto& [platform, package] : manifest->platforms) {
        require(is_https_url(package.url));
        (void)parse_minisign_signature(package.signature);
    }
    return 0;
}
