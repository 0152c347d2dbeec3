#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvalen {

// Reads of /proc entries relative to an open folder: a process's folder, once open, answers for
// that process only, even after its id has been given to another.

// The whole entry, at most max_bytes of it (the kernel makes it as it is read; its size says nothing).
std::optional<std::string> read_proc_entry(int folder, const char* name, std::size_t max_bytes);

// The text of a link (exe, map_files/...) in `buffer`; empty when it cannot be read or does not fit.
std::string_view read_proc_link(int folder, const char* name, std::span<char> buffer);

}  // namespace quorvalen
