#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "support/file_descriptor.hpp"
#include "support/result.hpp"

namespace quorvalen {

// A regular file opened now and read later, piece by piece and perhaps slowly, on whatever thread
// reads it. What the file looked like at opening is kept, so that a reader can tell when it
// changed on the way.
struct StreamedFile {
    std::shared_ptr<const FileDescriptor> fd;
    std::uint64_t length = 0;
    // Modification time at opening, nanoseconds since 1970.
    std::int64_t modified_ns = 0;
};

// What a read fails with once the file is no longer what it was at opening.
inline constexpr std::string_view kStreamedFileChangedText = "the file changed while it was read";

// Opens the regular file (following links, never waiting on a FIFO or a device). The error is the
// system error text.
Result<StreamedFile> open_streamed_file(const std::filesystem::path& path);

// Reads at most into.size() bytes from `offset`; 0 at `length`. Replacing the file's name does not
// matter (the open file is read), but a length or modification time that differs from the
// recorded ones, or an end before `length`, fails the read with kStreamedFileChangedText: no byte
// read after a change is handed over. Other errors are the system error text.
Result<std::size_t> read_streamed_file(const StreamedFile& file, std::uint64_t offset, std::span<char> into);

}  // namespace quorvalen
