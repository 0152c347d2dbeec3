#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/file_descriptor.hpp"
#include "support/system_error.hpp"

namespace quorvalen {

Result<FileDescriptor> open_regular_file(const std::filesystem::path& path, struct stat& info) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_system_error_text());
    if (::fstat(fd.get(), &info) != 0) return fail(last_system_error_text());
    if (S_ISDIR(info.st_mode)) return fail(system_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(kNotRegularFileText);
    return fd;
}

namespace {

// Room for the whole file and one byte to see its end; files of /proc report no size.
std::size_t size_hint(const struct stat& info) {
    constexpr std::size_t kUnknownSizeStart = 65536;
    return S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : kUnknownSizeStart;
}

// Reads to the end, but never more than `limit` bytes, straight into the string; the buffer starts
// at `hint` and doubles while the file keeps giving bytes.
Result<std::string> read_bounded(int fd, std::size_t limit, std::size_t hint) {
    std::string contents;
    std::size_t capacity = std::clamp<std::size_t>(hint, 1, std::max<std::size_t>(limit, 1));
    std::size_t filled = 0;
    int error = 0;
    bool at_end = false;
    while (!at_end && error == 0 && filled < limit) {
        if (filled == capacity) capacity = capacity > limit / 2 ? limit : capacity * 2;
        contents.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
            while (filled < size) {
                const ssize_t n = ::read(fd, data + filled, size - filled);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    error = errno;
                    break;
                }
                if (n == 0) {
                    at_end = true;
                    break;
                }
                filled += static_cast<std::size_t>(n);
            }
            return filled;
        });
    }
    if (error != 0) return fail(system_error_text(error));
    return contents;
}

// A new file that nothing else held before: no link is followed and no older file, with its owner
// and permission bits, is reused. The bits are set exactly, whatever the umask.
Result<FileDescriptor> create_exclusively(const std::filesystem::path& path, unsigned mode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(last_system_error_text());
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        const auto text = last_system_error_text();
        ::unlink(path.c_str());
        return fail(text);
    }
    return fd;
}

// Writes, flushes when asked and closes; the error is the system error text.
Status fill_and_close(FileDescriptor& fd, std::string_view bytes, Durability durability) {
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (durability == Durability::WriteThrough && ::fsync(fd.get()) != 0) return fail(last_system_error_text());
    if (fd.release_and_close() != 0) return fail(last_system_error_text());
    return {};
}

// The no-replace rename, through the system call so that older C libraries need no wrapper.
int rename_no_replace(const char* from, const char* to) {
#ifdef SYS_renameat2
    constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool refused_by_filesystem(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

Status make_missing_folders(const std::filesystem::path& path) {
    if (path.empty()) return {};
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return fail(system_error_text(EEXIST));
    }
    const auto parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (auto made = make_missing_folders(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_system_error_text());
    return {};
}

// Whoever owns the folder a link leads to decides what happens to the files written through it.
// Root's folders are trusted: systems link /home and the like into them.
Status refuse_links_to_other_users(const std::filesystem::path& path) {
    std::filesystem::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        struct stat link {};
        if (::lstat(prefix.c_str(), &link) != 0) break;  // nothing further exists yet
        if (!S_ISLNK(link.st_mode)) continue;
        struct stat target {};
        if (::stat(prefix.c_str(), &target) != 0) continue;  // dangling: creating below it fails anyway
        if (target.st_uid != ::getuid() && target.st_uid != 0) return fail(folder_of_another_user_text(prefix));
    }
    return {};
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_system_error_text());
        }
        if (n == 0) return fail(system_error_text(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat info {};
    auto fd = open_regular_file(path, info);
    if (!fd) return fail(fd.error());
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(system_error_text(EFBIG));
    const std::size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
    auto contents = read_bounded(fd->get(), limit, std::min(size_hint(info), limit));
    if (contents && contents->size() > max_bytes) return fail(system_error_text(EFBIG));  // it grew meanwhile
    return contents;
}

Result<std::string> read_fd_up_to(int fd, std::size_t max_bytes) {
    struct stat info {};
    const std::size_t hint = ::fstat(fd, &info) == 0 ? size_hint(info) : 0;
    return read_bounded(fd, max_bytes, std::min(hint, max_bytes));
}

Result<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat info {};
    auto fd = open_regular_file(path, info);
    if (!fd) return fail(fd.error());
    return read_bounded(fd->get(), max_bytes, std::min(size_hint(info), max_bytes));
}

std::string folder_of_another_user_text(const std::filesystem::path& folder) {
    return "The folder " + folder.string() + " does not belong to this user.";
}

Status create_folders(const std::filesystem::path& path) {
    if (path.empty()) return {};
    if (auto checked = refuse_links_to_other_users(path); !checked) return checked;
    if (auto made = make_missing_folders(path); !made) return made;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(last_system_error_text());
    if (info.st_uid != ::getuid()) return fail(folder_of_another_user_text(path));
    // Another user who may write here could swap our files for links or files of their own.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        return fail(last_system_error_text());
    }
    return {};
}

std::filesystem::path tmp_sibling(const std::filesystem::path& target) {
    auto temp = target;
    temp += ".tmp";
    return temp;
}

Status create_new_file(const std::filesystem::path& path, std::string_view bytes, Durability durability) {
    auto fd = create_exclusively(path, 0600);
    if (!fd) return fail(fd.error());
    if (auto filled = fill_and_close(*fd, bytes, durability); !filled) {
        ::unlink(path.c_str());
        return filled;
    }
    return {};
}

Status move_without_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                            Durability durability) {
    if (rename_no_replace(from.c_str(), to.c_str()) != 0) {
        if (!refused_by_filesystem(errno)) return fail(last_system_error_text());
        // Filesystems without the no-replace rename: a hard link fails on an existing target too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
        } else {
            if (!refused_by_filesystem(errno)) return fail(last_system_error_text());
            // Neither is supported (FAT, some network filesystems): check, then rename.
            struct stat info {};
            if (::lstat(to.c_str(), &info) == 0) return fail(system_error_text(EEXIST));
            if (errno != ENOENT) return fail(last_system_error_text());
            if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_system_error_text());
        }
    }
    if (durability == Durability::WriteThrough) (void)sync_folder(to.parent_path());
    return {};
}

Status sync_folder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_system_error_text());
    if (::fsync(fd.get()) != 0) return fail(last_system_error_text());
    return {};
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      durability_(other.durability_),
      pending_(std::exchange(other.pending_, false)) {}

StagedFile::~StagedFile() {
    if (pending_) ::unlink(temp_.c_str());
}

std::expected<void, FileWriteError> StagedFile::rename_over_target() {
    if (!pending_) return std::unexpected(FileWriteError{WriteStep::Commit, system_error_text(ENOENT)});
    pending_ = false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const auto text = last_system_error_text();
        ::unlink(temp_.c_str());
        return std::unexpected(FileWriteError{WriteStep::Commit, text});
    }
    return {};
}

std::expected<void, FileWriteError> StagedFile::commit() {
    if (auto renamed = rename_over_target(); !renamed) return renamed;
    if (durability_ == Durability::WriteThrough) {
        // The new file is in place; a failed folder sync only weakens crash safety.
        (void)sync_folder(target_.parent_path());
    }
    return {};
}

std::expected<StagedFile, FileWriteError> stage_file(const AtomicWrite& how, std::string_view bytes) {
    // A leftover temporary goes first, unopened: it may be a link planted to redirect this write,
    // or a file with looser permission bits. A folder of that name stays, and fails the write.
    if (::unlink(how.temp.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(FileWriteError{WriteStep::Create, last_system_error_text()});
    }
    auto fd = create_exclusively(how.temp, how.file_mode);
    if (!fd) return std::unexpected(FileWriteError{WriteStep::Create, fd.error()});
    StagedFile staged(how.target, how.temp, how.durability);
    if (auto filled = fill_and_close(*fd, bytes, how.durability); !filled) {
        return std::unexpected(FileWriteError{WriteStep::Write, filled.error()});
    }
    return staged;
}

std::expected<StagedFile, FileWriteError> stage_file_uniquely(const std::filesystem::path& target,
                                                              std::string_view prefix, Durability durability,
                                                              unsigned file_mode, std::string_view bytes) {
    // mkostemp creates the name exclusively (never through a link) and tries others while taken.
    std::string name = (target.parent_path() / std::string(prefix)).string() + "XXXXXX";
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(FileWriteError{WriteStep::Create, last_system_error_text()});
    StagedFile staged(target, name, durability);
    if (::fchmod(fd.get(), static_cast<mode_t>(file_mode)) != 0) {
        return std::unexpected(FileWriteError{WriteStep::Create, last_system_error_text()});
    }
    if (auto filled = fill_and_close(fd, bytes, durability); !filled) {
        return std::unexpected(FileWriteError{WriteStep::Write, filled.error()});
    }
    return staged;
}

std::expected<void, FileWriteError> write_file_atomically(const AtomicWrite& how, std::string_view bytes) {
    auto staged = stage_file(how, bytes);
    if (!staged) return std::unexpected(std::move(staged.error()));
    return staged->commit();
}

Status write_settings_file(const std::filesystem::path& target, std::string_view bytes) {
    const AtomicWrite how{.target = target, .temp = tmp_sibling(target), .durability = Durability::WriteThrough};
    auto written = write_file_atomically(how, bytes);
    if (!written) return fail(written.error().text);
    return {};
}

}  // namespace quorvalen
