#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_media_cache/media_hosts.hpp"
#include "shell/paths.hpp"
#include "support/result.hpp"

namespace quorvalen {

inline constexpr std::string_view kMediaCacheFolderName = "media-cache-v1";

// One cache entry's names: its canonical URL and its two files in the owner's folder.
struct MediaCachePaths {
    std::string canonical_url;
    std::filesystem::path body_path;      // <owner folder>/<url key>.bin
    std::filesystem::path metadata_path;  // <owner folder>/<url key>.json
};

// The owner folder's name: the first 32 hex digits of the SHA-256 of the owner id trimmed of
// white space, which must then be 1 to 200 bytes long.
Result<std::string> media_owner_key(std::string_view owner_id);

// The entry files' name stem: the 64 hex digits of the SHA-256 of the canonical URL.
std::string media_url_key(std::string_view canonical_url);

// The name of the metadata file beside an entry's body file named `body_name` (the 64 lower-case
// hex digits of a URL key and ".bin"): the same key and ".json". None for any other name.
std::optional<std::string> media_metadata_name_of_body(std::string_view body_name);

// Resolves the cache root in the local application data folder and creates it if missing.
Result<std::filesystem::path> open_media_cache(const PathService& paths);

// Checks the address and the owner id, turns them into the entry's names and makes sure the
// owner's folder exists. Nothing is created when the address or the owner id is refused.
Result<MediaCachePaths> normalize_media_url(const PathService& paths, const MediaHosts& hosts, std::string_view owner_id,
                                            std::string_view media_url);

}  // namespace quorvalen
