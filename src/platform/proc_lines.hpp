#pragma once
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalen {

// Readers of the text that /proc entries hold, apart from the reads, so that each is checked on
// any input.

// A decimal number and nothing else: no sign, space or trailing character.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct ProcStat {
    std::string name;  // the command name, cut to 15 bytes by the kernel
    char state = '?';
    std::int64_t parent = 0;
    std::uint64_t flags = 0;
    // Time on the CPU so far, user and system, in clock ticks.
    std::uint64_t user_ticks = 0;
    std::uint64_t system_ticks = 0;
    std::uint64_t start_ticks = 0;  // clock ticks after boot

    // A process that has exited and waits to be reaped (zombie), or is being torn down.
    bool exited() const { return state == 'Z' || state == 'X'; }
};

// A stat line (or as much of its start as holds the start time); nothing when it is cut short or
// a field needed is not a number.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// A file mapped from its first byte, as a maps line shows it.
struct FileMapping {
    std::string_view range;  // start-end in hex
    std::uint64_t inode = 0;
    std::string_view path;
};

// The maps lines of files mapped at offset 0, in address order; other lines are skipped.
std::vector<FileMapping> file_mappings_at_offset_zero(std::string_view maps);

// The value of the first `name=` entry of an environ text (entries end in NUL).
std::optional<std::string> environment_variable(std::string_view environment, std::string_view name);

}  // namespace quorvalen
