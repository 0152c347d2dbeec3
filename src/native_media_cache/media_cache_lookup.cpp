#include "native_media_cache/media_cache_lookup.hpp"

#include <sys/stat.h>

#include "native_media_cache/media_cache_paths.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

// Follows links; anything but a regular file, and any failed query, counts as absent.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Result<std::optional<FoundMediaEntry>> lookup_media_cache_entry(const PathService& folders, const MediaHosts& hosts,
                                                                std::string_view url, std::string_view owner_id,
                                                                std::optional<std::uint64_t> expected_size) {
    auto paths = normalize_media_url(folders, hosts, owner_id, url);
    if (!paths) return fail(paths.error());
    const std::optional<FoundMediaEntry> none;
    if (!regular_file_size(paths->body_path) || !regular_file_size(paths->metadata_path)) return none;
    auto metadata = read_whole_file(paths->metadata_path);
    if (!metadata) return none;
    auto entry = parse_media_cache_entry(*metadata);
    if (!entry || entry->canonical_url != paths->canonical_url) return none;
    // Queried again: the body may have changed since the first look.
    const auto length = regular_file_size(paths->body_path);
    if (!length || *length != entry->size) return none;
    if (expected_size && *expected_size != 0 && *expected_size != *length) return none;
    return FoundMediaEntry{std::move(*entry), std::move(paths->body_path)};
}

}  // namespace quorvalen
