#include "native_media_cache/media_owner_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "support/system_error.hpp"

namespace quorvalen {

Result<FileDescriptor> lock_media_owner_folder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail("Could not lock native media cache folder: " + last_system_error_text());
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail("Could not lock native media cache folder: " + last_system_error_text());
    }
    return fd;
}

}  // namespace quorvalen
