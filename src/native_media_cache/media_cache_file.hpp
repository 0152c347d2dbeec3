#pragma once
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/clock.hpp"
#include "support/result.hpp"
#include "support/spool_file.hpp"

namespace quorvalen {

// The start of the refusal when a body's temporary file cannot be made or written; the cause follows.
inline constexpr std::string_view kMediaTempWriteFailedText = "Could not write native media cache temporary file: ";

// The temporary sibling of one write: "." + final name + "." + the clock reading in nanoseconds
// since 1970 + ".tmp", so successive writes of one file never share a temporary and a temporary
// never has the extension of a body file.
std::string media_cache_temp_name(std::string_view final_name, const std::timespec& reading);

// Whether the name is one media_cache_temp_name gives an entry's body or metadata file: "." + 64
// lower-case hex digits + ".bin" or ".json" + "." + decimal digits + ".tmp".
bool is_media_cache_temp_name(std::string_view name);

// Writes the bytes to a temporary file beside the destination (creating the folder) and renames it
// over the destination, which readers therefore see whole or not at all: an existing destination
// stays in place until the rename replaces it. A failed write removes its temporary file.
Status write_media_cache_file(const std::filesystem::path& destination, std::string_view bytes,
                              const RealtimeClock& clock = read_realtime_clock);

// The same for bytes that wait in a spool file: the spool is given the temporary's name (a link,
// or a copy when it lies on another file system) and then renamed over the destination, so the
// bytes never pass through memory.
Status write_media_cache_file(const std::filesystem::path& destination, SpoolFile& spool,
                              const RealtimeClock& clock = read_realtime_clock);

}  // namespace quorvalen
