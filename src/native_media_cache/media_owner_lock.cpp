#include "native_media_cache/media_owner_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "native_media_cache/media_cache_file.hpp"
#include "native_media_cache/media_cache_paths.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

constexpr std::string_view kLockFailed = "Could not lock native media cache folder: ";

}  // namespace

Result<FileDescriptor> lock_media_owner_folder(const std::filesystem::path& folder, WaitClock& clock,
                                               const CancelFlag* stop) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(std::string(kLockFailed) + last_system_error_text());
    const auto deadline = clock.now() + kOwnerLockPatience;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fail(std::string(kLockFailed) + last_system_error_text());
        if (stop != nullptr && stop->raised()) return fail(std::string(kOwnerLockStoppedText));
        if (clock.now() >= deadline) return fail(std::string(kOwnerLockBusyText));
        clock.sleep_for(kOwnerLockRetry);
    }
}

void remove_abandoned_media_files(const FileDescriptor& locked_folder, const CancelFlag* stop) {
    // A listing of its own: the lock stays with the descriptor the caller holds.
    const int listing_fd = ::openat(locked_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    while (const dirent* item = ::readdir(listing)) {
        if (stop != nullptr && stop->raised()) break;
        // A folder of that name fails the unlink and stays.
        if (is_media_cache_temp_name(item->d_name)) (void)::unlinkat(locked_folder.get(), item->d_name, 0);
        if (const auto metadata = media_metadata_name_of_body(item->d_name)) {
            struct stat body {};
            struct stat record {};
            if (::fstatat(locked_folder.get(), item->d_name, &body, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(body.st_mode) &&
                ::fstatat(locked_folder.get(), metadata->c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT) {
                (void)::unlinkat(locked_folder.get(), item->d_name, 0);
            }
        }
    }
    ::closedir(listing);
}

}  // namespace quorvalen
