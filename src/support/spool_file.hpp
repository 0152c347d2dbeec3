#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/file_descriptor.hpp"
#include "support/result.hpp"

namespace quorvalen {

// Bytes that wait on the disk until they are given a name, so that a large body need not stay in
// memory. Where the file system allows it the file has no name at all (O_TMPFILE) and vanishes
// with the process; elsewhere it is a 0600 file named ".spool-XXXXXX.tmp" in the folder, which
// the destructor removes unless the bytes were named. Such a file is locked (flock) while its spool
// lives, and making one removes those of the folder that nobody holds: a killed process's.
class SpoolFile {
public:
    // A spool in `folder`, which should lie on the file system of the bytes' final place.
    static Result<std::unique_ptr<SpoolFile>> create(const std::filesystem::path& folder);
    // Always the named form; for file systems without unnamed files, and to test that form.
    static Result<std::unique_ptr<SpoolFile>> create_named(const std::filesystem::path& folder);

    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // The error is the system error text.
    Status append(std::string_view bytes);
    std::uint64_t size() const { return size_; }
    // Open for reading from any offset with pread.
    int fd() const { return fd_.get(); }
    bool is_named() const { return !named_path_.empty(); }

    // Gives the bytes the new name `path` (nothing may stand there): a link or a rename on the same
    // file system, a copy onto another one. Once only; the error is the system error text.
    Status save_as(const std::filesystem::path& path);

private:
    SpoolFile(FileDescriptor fd, std::filesystem::path named_path)
        : fd_(std::move(fd)), named_path_(std::move(named_path)) {}
    Status copy_to(const std::filesystem::path& path) const;

    FileDescriptor fd_;
    std::filesystem::path named_path_;
    std::uint64_t size_ = 0;
    bool saved_ = false;
};

}  // namespace quorvalen
