#include "native_media_cache/media_cache_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/ascii.hpp"
#include "support/files.hpp"
#include "support/system_error.hpp"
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

namespace {

bool all_of(std::string_view text, bool (*test)(char)) {
    for (const char c : text) {
        if (!test(c)) return false;
    }
    return true;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex_digit(char c) { return is_ascii_lower_hex_digit(c); }

}  // namespace

bool is_media_cache_temp_name(std::string_view name) {
    constexpr std::size_t kKeyDigits = 64;
    if (name.size() < 6 || !name.starts_with('.') || !name.ends_with(".tmp")) return false;
    name = name.substr(1, name.size() - 5);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const auto stamp = name.substr(dot + 1);
    const auto final_name = name.substr(0, dot);
    if (stamp.empty() || !all_of(stamp, is_decimal_digit)) return false;
    if (final_name.size() <= kKeyDigits || !all_of(final_name.substr(0, kKeyDigits), is_lower_hex_digit)) return false;
    const auto suffix = final_name.substr(kKeyDigits);
    return suffix == ".bin" || suffix == ".json";
}

namespace {

constexpr std::string_view kCommitFailed = "Could not commit native media cache file: ";

// The checks before any byte is written, then the temporary's path beside the destination.
Result<std::filesystem::path> media_cache_temp_path(const std::filesystem::path& destination,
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
    return parent / media_cache_temp_name(name, now);
}

}  // namespace

Status write_media_cache_file(const std::filesystem::path& destination, std::string_view bytes,
                              const RealtimeClock& clock) {
    auto temp = media_cache_temp_path(destination, clock);
    if (!temp) return fail(temp.error());
    const AtomicWrite how{
        .target = destination,
        .temp = std::move(*temp),
        .durability = Durability::Plain,
    };
    if (auto written = write_file_atomically(how, bytes); !written) {
        const auto& error = written.error();
        return fail(std::string(error.step != WriteStep::Commit ? kMediaTempWriteFailedText : kCommitFailed) + error.text);
    }
    return {};
}

Status write_media_cache_file(const std::filesystem::path& destination, SpoolFile& spool, const RealtimeClock& clock) {
    auto temp = media_cache_temp_path(destination, clock);
    if (!temp) return fail(temp.error());
    // A leftover of that name is replaced, as a written temporary would replace it.
    if (::unlink(temp->c_str()) != 0 && errno != ENOENT) {
        return fail(std::string(kMediaTempWriteFailedText) + last_system_error_text());
    }
    if (auto saved = spool.save_as(*temp); !saved) return fail(std::string(kMediaTempWriteFailedText) + saved.error());
    if (::rename(temp->c_str(), destination.c_str()) != 0) {
        std::string error = std::string(kCommitFailed) + last_system_error_text();
        ::unlink(temp->c_str());
        return fail(std::move(error));
    }
    return {};
}

}  // namespace quorvalen
