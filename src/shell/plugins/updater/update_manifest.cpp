/*
 * Turns the update server's JSON into a checked UpdateManifest and decides whether it holds
 * something to install. Parsing stops at the first bad member, so a manifest that comes back has a
 * parsed version, https package URLs and decoded signatures. offered_package then ranks its
 * version against the installed one and looks up the platform, whose key linux_platform_key
 * builds. The version comparison works on views and never turns pre-release numbers into integers.
 */
#include "shell/plugins/updater/update_manifest.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>

#include "support/base64.hpp"
#include "support/semantic_version.hpp"

namespace quorvalen {
namespace {

constexpr const char* kInvalid = "The update manifest is invalid: ";

// Null counts as absent: an error for a required member, an empty string for an optional one. A
// value of another type is an error even when the member is optional.
Result<std::string> text_member(const Json& object, const char* key, bool required) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required) return fail(std::string(kInvalid) + "\"" + key + "\" is missing.");
        return std::string();
    }
    const auto* text = json_string(*found);
    if (text == nullptr) return fail(std::string(kInvalid) + "\"" + key + "\" must be a string.");
    return *text;
}

// An empty part is not numeric; without that test all_of would accept it.
bool is_numeric(std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Orders two dot-separated pre-release parts. Numbers are compared by length and then digit by
// digit, so no length can overflow: "9" against "10" is 1 digit against 2, hence -1. A number
// ranks below a part with other characters, and two such parts compare by character.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        const int order = a.compare(b);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

// When uname fails, the fallback key simply finds no package, unless a manifest lists that very
// name.
std::string linux_platform_key() {
    utsname name{};
    if (::uname(&name) != 0) return "linux-unknown";
    return std::string("linux-") + name.machine;
}

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte may
        // be.
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    const char first = url[scheme.size()];
    return first != '/' && first != '?' && first != '#' && first != ':' && first != '@';
}

int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
    for (const auto& [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    // A pre-release ranks below its release.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // Both empty means equal versions; otherwise the one without a pre-release is the higher.
        if (a.pre_release.empty() == b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    std::string_view left = a.pre_release;
    std::string_view right = b.pre_release;
    // Walks both pre-releases part by part. For "beta.2" and "beta.11" the first parts are equal,
    // then "2" is shorter than "11", giving -1. For "beta" and "beta.1" the left side runs out
    // first, which also gives -1.
    while (true) {
        const auto left_dot = left.find('.');
        const auto right_dot = right.find('.');
        if (const int order = compare_identifier(left.substr(0, left_dot), right.substr(0, right_dot)); order != 0) {
            return order;
        }
        const bool left_done = left_dot == std::string_view::npos;
        const bool right_done = right_dot == std::string_view::npos;
        if (left_done || right_done) {
            if (left_done == right_done) return 0;
            return left_done ? -1 : 1;  // fewer identifiers rank lower
        }
        // Reached only when both sides have a dot, so npos + 1 is never used as a length.
        left.remove_prefix(left_dot + 1);
        right.remove_prefix(right_dot + 1);
    }
}

// A bad entry for any platform refuses the whole manifest, not just that platform's package.
Result<UpdateManifest> parse_update_manifest(std::string_view text) {
    auto document = parse_strict_json(text, StrictJsonOptions{DuplicateKeys::Refuse, 16});
    if (!document) return fail(std::string(kInvalid) + document.error());
    if (!document->is_object()) return fail(std::string(kInvalid) + "it must be a JSON object.");
    const Json& object = *document;

    UpdateManifest manifest;
    auto version = text_member(object, "version", true);
    if (!version) return fail(version.error());
    std::string_view bare = *version;
    if (bare.starts_with('v') || bare.starts_with('V')) bare.remove_prefix(1);
    // Measured after the "v" is dropped, so a "v" and 64 more bytes still pass.
    if (bare.size() > kMaxUpdateVersionBytes) {
        return fail(std::string(kInvalid) + "\"version\" is longer than " + std::to_string(kMaxUpdateVersionBytes) +
                    " bytes.");
    }
    auto parsed = parse_semantic_version(bare);
    if (!parsed) return fail(std::string(kInvalid) + "\"version\" is not a semantic version.");
    manifest.version = std::string(bare);
    manifest.parsed_version = std::move(*parsed);

    auto notes = text_member(object, "notes", false);
    if (!notes) return fail(notes.error());
    manifest.notes = std::move(*notes);
    auto date = text_member(object, "pub_date", false);
    if (!date) return fail(date.error());
    manifest.pub_date = std::move(*date);

    // The member is required but may be an empty object; a newer version then fails later, in
    // offered_package.
    const auto platforms = object.find("platforms");
    if (platforms == object.end() || !platforms->is_object()) {
        return fail(std::string(kInvalid) + "\"platforms\" must be an object.");
    }
    for (const auto& [key, entry] : platforms->items()) {
        if (!entry.is_object()) return fail(std::string(kInvalid) + "platform \"" + key + "\" must be an object.");
        auto url = text_member(entry, "url", true);
        if (!url) return fail(url.error());
        if (!is_https_url(*url)) return fail(std::string(kInvalid) + "the package URL of \"" + key + "\" must use https.");
        auto signature = text_member(entry, "signature", true);
        if (!signature) return fail(signature.error());
        auto decoded = decode_base64(*signature);
        if (!decoded) return fail(std::string(kInvalid) + "the signature of \"" + key + "\" is not Base64.");
        manifest.platforms.emplace(key, UpdatePackage{std::move(*url), std::move(*decoded)});
    }
    // Moved last, because `object`, `platforms` and the loop above all refer into this document.
    manifest.raw = std::move(*document);
    return manifest;
}

// The version is compared first, so a manifest that is not newer may lack this platform without an
// error. With 1.2.0 installed, 1.2.0 and 1.2.0-rc.1 both yield nothing, and 1.2.1 yields the
// package or the error.
Result<std::optional<UpdatePackage>> offered_package(const UpdateManifest& manifest, const SemanticVersion& installed,
                                                     std::string_view platform) {
    if (compare_semantic_versions(manifest.parsed_version, installed) <= 0) return std::optional<UpdatePackage>();
    const auto found = manifest.platforms.find(std::string(platform));
    if (found == manifest.platforms.end()) {
        return fail("The update manifest has no package for platform \"" + std::string(platform) + "\".");
    }
    return std::optional<UpdatePackage>(found->second);
}

}  // namespace quorvalen
