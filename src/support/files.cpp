#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/system_error.hpp"

namespace quorvalen {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closing can report a deferred write error, so the writer checks it.
    int release_and_close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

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

bool refused_by_filesystem(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_system_error_text());
    // Read straight into the string, sized from fstat plus one byte to see the end; a file that
    // grows meanwhile doubles the room.
    std::size_t capacity = 65536;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        capacity = static_cast<std::size_t>(info.st_size) + 1;
    }
    std::string contents;
    std::size_t filled = 0;
    int error = 0;
    bool at_end = false;
    while (!at_end && error == 0) {
        if (filled == contents.size() && filled == capacity) capacity *= 2;
        contents.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
            while (filled < size) {
                const ssize_t n = ::read(fd.get(), data + filled, size - filled);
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

Result<std::string> read_fd_up_to(int fd, std::size_t max_bytes) {
    std::string contents(max_bytes, '\0');
    std::size_t filled = 0;
    while (filled < max_bytes) {
        const ssize_t n = ::read(fd, contents.data() + filled, max_bytes - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_system_error_text());
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    contents.resize(filled);
    return contents;
}

Result<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t max_bytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_system_error_text());
    return read_fd_up_to(fd.get(), max_bytes);
}

Status create_folders(const std::filesystem::path& path) {
    if (path.empty()) return {};
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return fail(system_error_text(EEXIST));
    }
    const auto parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (auto made = create_folders(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_system_error_text());
    return {};
}

std::filesystem::path tmp_sibling(const std::filesystem::path& target) {
    auto temp = target;
    temp += ".tmp";
    return temp;
}

Status create_new_file(const std::filesystem::path& path, std::string_view bytes, Durability durability) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(last_system_error_text());
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (durability == Durability::WriteThrough && ::fsync(fd.get()) != 0) return fail(last_system_error_text());
    if (fd.release_and_close() != 0) return fail(last_system_error_text());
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

std::expected<void, FileWriteError> write_file_atomically(const AtomicWrite& how, std::string_view bytes) {
    const auto failed = [&](WriteStep step, std::string text) {
        if (how.remove_temp_on_failure) ::unlink(how.temp.c_str());
        return std::unexpected(FileWriteError{step, std::move(text)});
    };
    {
        FileDescriptor fd(::open(how.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, how.file_mode));
        if (fd.get() < 0) return failed(WriteStep::Write, last_system_error_text());
        if (auto written = write_all(fd.get(), bytes); !written) return failed(WriteStep::Write, written.error());
        if (how.durability == Durability::WriteThrough && ::fsync(fd.get()) != 0) {
            return failed(WriteStep::Write, last_system_error_text());
        }
        if (fd.release_and_close() != 0) return failed(WriteStep::Write, last_system_error_text());
    }
    if (::rename(how.temp.c_str(), how.target.c_str()) != 0) {
        return failed(WriteStep::Commit, last_system_error_text());
    }
    if (how.durability == Durability::WriteThrough) {
        // The new file is in place; a failed folder sync only weakens crash safety.
        (void)sync_folder(how.target.parent_path());
    }
    return {};
}

}  // namespace quorvalen
