#include "support/spool_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>

#include "support/ascii.hpp"
#include "support/files.hpp"
#include "support/folder_walk.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

// Unnamed files are a property of the file system: these say it has none, nothing more.
bool unnamed_files_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

constexpr std::string_view kNamedPrefix = ".spool-";
constexpr std::string_view kNamedSuffix = ".tmp";
// mkostemps' six characters.
constexpr std::size_t kNamedLength = kNamedPrefix.size() + 6 + kNamedSuffix.size();

bool is_named_spool(std::string_view name) {
    if (name.size() != kNamedLength || !name.starts_with(kNamedPrefix) || !name.ends_with(kNamedSuffix)) return false;
    return std::ranges::all_of(name.substr(kNamedPrefix.size(), 6), [](char c) { return is_ascii_alphanumeric(c); });
}

// Removes the named spools that no process holds locked: what a process killed while it spooled
// left behind. A folder of more entries than this is looked through only so far at a time.
constexpr std::size_t kSpoolSweepEntries = 4096;
void remove_abandoned_spools(const std::filesystem::path& folder) {
    walk_folder(folder, kSpoolSweepEntries, [](const std::filesystem::directory_entry& entry) {
        const auto& path = entry.path();
        if (!is_named_spool(path.filename().native())) return true;
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        struct stat named {};
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return true;
        // The lock is kept until the name is gone, so that its owner, should it just have made the
        // file, finds it unlinked and makes another.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
            ::unlink(path.c_str());
        }
        return true;
    });
}

}  // namespace

Result<std::unique_ptr<SpoolFile>> SpoolFile::create(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (unnamed_files_unsupported(errno)) return create_named(folder);
        return fail(last_system_error_text());
    }
    // Exactly 0600 whatever the umask, as the file keeps this mode once it is named.
    if (::fchmod(fd.get(), 0600) != 0) return fail(last_system_error_text());
    return std::unique_ptr<SpoolFile>(new SpoolFile(std::move(fd), {}));
}

Result<std::unique_ptr<SpoolFile>> SpoolFile::create_named(const std::filesystem::path& folder) {
    remove_abandoned_spools(folder);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = (folder / (std::string(kNamedPrefix) + "XXXXXX" + std::string(kNamedSuffix))).native();
        // mkostemps creates the file exclusively with mode 0600.
        FileDescriptor fd(::mkostemps(name.data(), static_cast<int>(kNamedSuffix.size()), O_CLOEXEC));
        if (fd.get() < 0) return fail(last_system_error_text());
        // Held while the spool lives (a file system without locks goes without), so that another
        // sweep leaves it alone; one that came between the making and the lock unlinked it.
        struct stat info {};
        if (::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &info) == 0 && info.st_nlink == 0) continue;
        return std::unique_ptr<SpoolFile>(new SpoolFile(std::move(fd), name));
    }
    return fail(system_error_text(EAGAIN));
}

SpoolFile::~SpoolFile() {
    if (!named_path_.empty() && !saved_) ::unlink(named_path_.c_str());
}

Status SpoolFile::append(std::string_view bytes) {
    if (auto written = write_all(fd_.get(), bytes); !written) return written;
    size_ += bytes.size();
    return {};
}

Status SpoolFile::save_as(const std::filesystem::path& path) {
    if (saved_) return fail(system_error_text(EINVAL));
    int linked = -1;
    if (named_path_.empty()) {
        // The direct form needs a capability few processes have; /proc names the open file too.
        linked = ::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
        if (linked != 0 && errno != EEXIST) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        }
    } else {
        linked = ::link(named_path_.c_str(), path.c_str());
    }
    if (linked != 0) {
        if (errno == EEXIST) return fail(last_system_error_text());
        // Another file system, or one without links: the bytes are copied instead.
        if (auto copied = copy_to(path); !copied) return copied;
    }
    saved_ = true;
    if (!named_path_.empty()) ::unlink(named_path_.c_str());
    return {};
}

Status SpoolFile::copy_to(const std::filesystem::path& path) const {
    FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return fail(last_system_error_text());
    off_t offset = 0;
    int error = 0;
    while (static_cast<std::uint64_t>(offset) < size_ && error == 0) {
        const auto left = size_ - static_cast<std::uint64_t>(offset);
        const ssize_t n = ::sendfile(out.get(), fd_.get(), &offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
        if (n < 0 && errno != EINTR) error = errno;
        if (n == 0) error = EIO;
    }
    if (out.release_and_close() != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        return fail(system_error_text(error));
    }
    return {};
}

}  // namespace quorvalen
