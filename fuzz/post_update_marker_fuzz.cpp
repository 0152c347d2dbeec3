// The post-update marker as the start reads it before it decides to bring the window forward. An
// accepted marker writes back to a file that reads as the same marker, in the same bytes; a current
// marker lies no further ahead than the clock's tolerance.
#include "app/post_update.hpp"
#include "fuzz_input.hpp"

using namespace quorvalen;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto marker = parse_post_update_marker(fuzz::as_text(data, size));
    if (!marker) return 0;
    fuzz::require_round_trip(*marker, parse_post_update_marker, format_post_update_marker,
                             [](const PostUpdateForegroundMarker& a, const PostUpdateForegroundMarker& b) {
                                 return a.targetVersion == b.targetVersion && a.createdAtMs == b.createdAtMs &&
                                        a.restoreAutostart == b.restoreAutostart;
                             });
    for (const std::uint64_t now : {std::uint64_t{0}, marker->createdAtMs, UINT64_MAX}) {
        if (is_post_update_marker_current(*marker, marker->targetVersion, now)) {
            require(marker->createdAtMs <= now || marker->createdAtMs - now <= kMarkerFutureToleranceMs);
        }
    }
    return 0;
}
