#include "native_media_cache/media_cache_paths.hpp"

#include <algorithm>

#include "native_media_cache/media_url.hpp"
#include "support/ascii.hpp"
#include "support/files.hpp"
#include "support/sha256.hpp"
#include "support/unicode.hpp"

namespace quorvalen {
namespace {

constexpr std::size_t kMaxOwnerIdBytes = 200;

}  // namespace

Result<std::string> media_owner_key(std::string_view owner_id) {
    const std::string_view trimmed = trim_unicode_white_space(owner_id);
    if (trimmed.empty() || trimmed.size() > kMaxOwnerIdBytes) return fail("Invalid native media cache owner.");
    return sha256_hex(trimmed).substr(0, 32);
}

std::string media_url_key(std::string_view canonical_url) { return sha256_hex(canonical_url); }

std::optional<std::string> media_metadata_name_of_body(std::string_view body_name) {
    constexpr std::size_t kKeyDigits = 64;
    if (body_name.size() != kKeyDigits + 4 || !body_name.ends_with(".bin")) return std::nullopt;
    const auto key = body_name.substr(0, kKeyDigits);
    if (!std::ranges::all_of(key, [](char c) { return is_ascii_lower_hex_digit(c); })) return std::nullopt;
    return std::string(key) + ".json";
}

Result<std::filesystem::path> open_media_cache(const PathService& paths) {
    const auto local_data = paths.app_local_data_dir();
    if (!local_data) return fail("Could not resolve app-local-data directory: " + local_data.error());
    std::filesystem::path root = *local_data / kMediaCacheFolderName;
    if (const auto created = create_folders(root); !created) {
        return fail("Could not create native media cache: " + created.error());
    }
    return root;
}

Result<MediaCachePaths> normalize_media_url(const PathService& paths, const MediaHosts& hosts, std::string_view owner_id,
                                            std::string_view media_url) {
    auto canonical_url = canonical_media_url(media_url, hosts);
    if (!canonical_url) return fail(canonical_url.error());
    const auto owner_key = media_owner_key(owner_id);
    if (!owner_key) return fail(owner_key.error());
    const std::string url_key = media_url_key(*canonical_url);

    const auto root = open_media_cache(paths);
    if (!root) return fail(root.error());
    const std::filesystem::path owner_folder = *root / *owner_key;
    if (const auto created = create_folders(owner_folder); !created) {
        return fail("Could not create native media cache owner directory: " + created.error());
    }
    return MediaCachePaths{std::move(*canonical_url), owner_folder / (url_key + ".bin"),
                           owner_folder / (url_key + ".json")};
}

}  // namespace quorvalen
