#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "native_media_cache/media_cache_entry.hpp"
#include "native_media_cache/media_hosts.hpp"
#include "shell/paths.hpp"
#include "support/result.hpp"

namespace quorvalen {

struct FoundMediaEntry {
    NativeMediaCacheEntry entry;
    std::filesystem::path body_path;
};

// The valid entry stored for this URL and owner, or none: a missing or non-regular file, metadata
// that does not read or names another URL, or a body whose length differs from the recorded size
// or from a non-zero expected size. Fails only with the URL and owner rules' texts. Creates the
// cache root and owner folder as path resolution does; writes and deletes nothing else.
Result<std::optional<FoundMediaEntry>> lookup_media_cache_entry(const PathService& paths, const MediaHosts& hosts,
                                                                std::string_view url, std::string_view owner_id,
                                                                std::optional<std::uint64_t> expected_size);

}  // namespace quorvalen
