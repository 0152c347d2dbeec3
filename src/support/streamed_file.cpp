#include "support/streamed_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/files.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

std::int64_t modified_ns_of(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The length and modification time still those recorded at opening.
Status unchanged(const StreamedFile& file) {
    struct stat info {};
    if (::fstat(file.fd->get(), &info) != 0) return fail(last_system_error_text());
    if (static_cast<std::uint64_t>(info.st_size) != file.length || modified_ns_of(info) != file.modified_ns) {
        return fail(std::string(kStreamedFileChangedText));
    }
    return {};
}

}  // namespace

Result<StreamedFile> open_streamed_file(const std::filesystem::path& path) {
    struct stat info {};
    auto fd = open_regular_file(path, info);
    if (!fd) return fail(fd.error());
    return StreamedFile{std::make_shared<const FileDescriptor>(std::move(*fd)), static_cast<std::uint64_t>(info.st_size),
                        modified_ns_of(info)};
}

Result<std::size_t> read_streamed_file(const StreamedFile& file, std::uint64_t offset, std::span<char> into) {
    if (offset >= file.length) {
        // The end: the file must not have grown or changed since the last piece either.
        if (auto same = unchanged(file); !same) return fail(same.error());
        return 0;
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file.length - offset));
    ssize_t count = -1;
    do {
        count = ::pread(file.fd->get(), into.data(), wanted, static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    if (count < 0) return fail(last_system_error_text());
    // Checked after the bytes were read: a write that changed them has already changed the time.
    if (auto same = unchanged(file); !same) return fail(same.error());
    if (count == 0 && wanted > 0) return fail(std::string(kStreamedFileChangedText));
    return static_cast<std::size_t>(count);
}

}  // namespace quorvalen
