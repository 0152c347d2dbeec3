/*
 * Compares the release named inside a package's signature comment with the release the manifest
 * offers. The comment is consumed field by field from the front, and the first version field that
 * disagrees ends the check with an error. Fields of other kinds are skipped.
 */
#include "shell/plugins/updater/signed_version.hpp"

#include <string>

namespace quorvalen {
namespace {

constexpr std::string_view kVersionField = "version:";
constexpr std::string_view kSeparators = " \t";

std::string_view without_v(std::string_view version) {
    if (version.starts_with('v') || version.starts_with('V')) version.remove_prefix(1);
    return version;
}

}  // namespace

// With "1.2.3" offered, "file:a version:v1.2.3" passes and "version:1.2.2" is refused. An empty
// "version:" counts as a named release, so it fails too.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered_version) {
    while (!trusted_comment.empty()) {
        const auto start = trusted_comment.find_first_not_of(kSeparators);
        if (start == std::string_view::npos) break;
        trusted_comment.remove_prefix(start);
        // On the last field this is npos, and substr then takes the whole rest.
        const auto end = trusted_comment.find_first_of(kSeparators);
        const std::string_view field = trusted_comment.substr(0, end);
        trusted_comment.remove_prefix(field.size());
        if (!field.starts_with(kVersionField)) continue;
        const std::string_view signed_version = field.substr(kVersionField.size());
        if (without_v(signed_version) != without_v(offered_version)) {
            return fail("The update package is signed as version \"" + std::string(signed_version) +
                        "\" but offered as version \"" + std::string(offered_version) +
                        "\"; it is refused, as it could roll Quorvalen back.");
        }
    }
    return {};
}

}  // namespace quorvalen
