#include "native_media_cache/media_cache_file.hpp"

#include <cstdio>

#include "support/files.hpp"
#include "support/unicode.hpp"

namespace quorvalen {

std::string media_cache_temp_name(std::string_view final_name, const std::timespec& reading) {
    // Seconds and the zero-padded nanoseconds side by side spell the nanosecond count without a
    // 128-bit multiplication; a reading within the first second has no seconds digits at all.
    std::string stamp;
    if (reading.tv_sec > 0) {
        char nanos[16];
        std::snprintf(nanos, sizeof nanos, "%09ld", static_cast<long>(reading.tv_nsec));
        stamp = std::to_string(reading.tv_sec) + nanos;
    } else {
        stamp = std::to_string(reading.tv_nsec);
    }
    std::string name;
    name.reserve(final_name.size() + stamp.size() + 6);
    name += '.';
    name += final_name;
    name += '.';
    name += stamp;
    name += ".tmp";
    return name;
}

Status write_media_cache_file(const std::filesystem::path& destination, std::string_view bytes,
                              const RealtimeClock& clock) {
    const auto parent = destination.parent_path();
    if (parent.empty() || !destination.has_filename()) return fail("Native media cache destination has no parent.");
    if (auto made = create_folders(parent); !made) {
        return fail("Could not create native cache directory: " + made.error());
    }
    const std::timespec now = clock();
    if (now.tv_sec < 0) return fail(kClockBeforeEpochText);
    const std::string name = destination.filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
        return fail("Invalid native media cache filename.");
    }
    const AtomicWrite how{
        .target = destination,
        .temp = parent / media_cache_temp_name(name, now),
        .durability = Durability::Plain,
    };
    if (auto written = write_file_atomically(how, bytes); !written) {
        const auto& error = written.error();
        if (error.step == WriteStep::Write) {
            return fail("Could not write native media cache temporary file: " + error.text);
        }
        return fail("Could not commit native media cache file: " + error.text);
    }
    return {};
}

}  // namespace quorvalen
