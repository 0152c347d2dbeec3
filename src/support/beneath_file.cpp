#include "support/beneath_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_descriptor.hpp"
#include "support/files.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

std::unexpected<BeneathError> refused(std::string text) { return std::unexpected(BeneathError{false, std::move(text)}); }

std::expected<FileDescriptor, BeneathError> open_beneath(const std::filesystem::path& folder,
                                                         const std::filesystem::path& relative, std::uint64_t flags) {
    if (relative.is_absolute()) return std::unexpected(BeneathError{true, system_error_text(EXDEV)});
    FileDescriptor root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return refused(last_system_error_text());
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    FileDescriptor fd(static_cast<int>(::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how)));
    if (fd.get() < 0) {
        const int error = errno;
        return std::unexpected(BeneathError{error == EXDEV, system_error_text(error)});
    }
    return fd;
}

}  // namespace

std::expected<void, BeneathError> find_beneath(const std::filesystem::path& folder,
                                               const std::filesystem::path& relative) {
    auto fd = open_beneath(folder, relative, O_PATH);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return {};
}

std::expected<std::string, BeneathError> read_file_beneath(const std::filesystem::path& folder,
                                                           const std::filesystem::path& relative,
                                                           std::size_t max_bytes) {
    auto opened = open_beneath(folder, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const FileDescriptor& fd = *opened;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return refused(last_system_error_text());
    if (S_ISDIR(info.st_mode)) return refused(system_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return refused(kNotRegularFileText);
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return refused(system_error_text(EFBIG));
    auto contents = read_fd_up_to(fd.get(), max_bytes + 1);
    if (!contents) return refused(contents.error());
    if (contents->size() > max_bytes) return refused(system_error_text(EFBIG));
    return std::move(*contents);
}

}  // namespace quorvalen
