#include "platform/proc_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/file_descriptor.hpp"

namespace quorvalen {

std::optional<std::string> read_proc_entry(int folder, const char* name, std::size_t max_bytes) {
    const FileDescriptor fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    std::string contents;
    std::size_t filled = 0;
    while (filled < max_bytes) {
        if (contents.size() == filled) contents.resize(std::min(max_bytes, std::max<std::size_t>(4096, filled * 2)));
        const ssize_t n = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    contents.resize(filled);
    return contents;
}

std::string_view read_proc_link(int folder, const char* name, std::span<char> buffer) {
    const ssize_t n = ::readlinkat(folder, name, buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    return {buffer.data(), static_cast<std::size_t>(n)};
}

}  // namespace quorvalen
