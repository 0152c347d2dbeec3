#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native_media_cache/media_cache_entry.hpp"
#include "native_media_cache/media_headers.hpp"
#include "native_media_cache/media_hosts.hpp"
#include "shell/invocation.hpp"
#include "shell/ipc/ipc_body.hpp"
#include "shell/paths.hpp"
#include "shell/shell.hpp"
#include "support/cancel_flag.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"
#include "support/streamed_file.hpp"
#include "support/wait_clock.hpp"

namespace quorvalen {

// The rejection of a read that finds no valid entry; pages test for this exact code.
inline constexpr std::string_view kMediaCacheMissText = "NATIVE_MEDIA_CACHE_MISS";

// The cache commands run one at a time; at most this many calls wait their turn, and a further
// one is refused with kMediaCacheBusyText.
inline constexpr std::size_t kMediaCacheQueueBound = 64;
inline constexpr std::string_view kMediaCacheBusyText = "The native media cache is busy. Try again shortly.";

// What the cache commands work with: the application's folders, the service's hosts, the wall
// clock, the clock the owner lock is waited for with, and the flag that ends that wait early.
struct MediaCacheContext {
    // Read only at the start of a command, before any file is touched.
    const PathService& paths;
    MediaHosts hosts;
    RealtimeClock clock = read_realtime_clock;
    std::shared_ptr<WaitClock> waits = steady_wait_clock();
    const CancelFlag* stop = nullptr;
};

// The built-in hosts and the real clock.
MediaCacheContext media_cache_context(const Shell& app);

// The store's request body: raw bytes up to 4 GiB; a large one waits for the store in a spool file
// in the cache root, on the file system of its final place, rather than in memory. A store that
// finds the bodies waiting for their answer at their bound is refused as the cache being busy.
IpcBodyRule media_store_body_rule(const PathService& paths);

// The bodies of the five cache commands. They do not look at the caller: the grant table decides
// which pages reach them. Whichever threads run them, stores and removals of one owner's entries
// take turns (media_owner_lock.hpp), and each of them removes what interrupted stores left in the
// owner's folder, temporaries and bodies without their metadata: a store before it writes, a
// removal after the entry's own files (whose answer a lone body of that entry still counts in).

// Stores a raw byte payload under the URL and owner named by the request headers.
Result<NativeMediaCacheEntry> store_media_cache_entry(const MediaCacheContext& cache, const InvokePayload& payload,
                                                      const MediaHeaders& headers);

// The stored entry, or none.
Result<std::optional<NativeMediaCacheEntry>> find_media_cache_entry(const MediaCacheContext& cache, std::string_view url,
                                                                    std::string_view owner_id,
                                                                    std::optional<std::uint64_t> expected_size);

// The stored body file, opened to be streamed to the page; a miss fails with kMediaCacheMissText.
Result<StreamedFile> read_media_cache_entry(const MediaCacheContext& cache, std::string_view url, std::string_view owner_id,
                                           std::optional<std::uint64_t> expected_size);

// Deletes the entry's body and metadata files; true when at least one existed.
Result<bool> remove_media_cache_entry(const MediaCacheContext& cache, std::string_view url, std::string_view owner_id);

struct NativeMediaCacheInfo {
    std::string path;  // the owner folder, whether or not it exists
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// Counts the owner's entries, body files (items named *.bin directly in its folder) with their
// metadata file (the same name with .json) beside them, without creating the owner folder.
Result<NativeMediaCacheInfo> media_cache_info(const MediaCacheContext& cache, std::string_view owner_id);

Json media_cache_info_to_json(const NativeMediaCacheInfo& info);

}  // namespace quorvalen
