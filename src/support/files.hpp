#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "support/file_descriptor.hpp"
#include "support/result.hpp"

namespace quorvalen {

// The bound of a reader whose file format names none: settings files hold a few hundred bytes,
// and a file far beyond that is a mistake or an attack, never something to load into memory.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{4} << 20;

// The error of a reader handed a FIFO, a device or a socket instead of a file.
inline constexpr const char* kNotRegularFileText = "Not a regular file";

// Opens a regular file for reading and reads its status into `info`. Opening never waits (a FIFO
// without a writer, a device) and never makes a terminal ours; anything but a regular file is then
// refused, since it can block forever or never end. The error is the system error text.
Result<FileDescriptor> open_regular_file(const std::filesystem::path& path, struct stat& info);

// Reads the whole regular file, at most max_bytes of it. A folder, a FIFO, a device or a socket
// is refused without waiting on it, and so is a longer file (with EFBIG's text). The error is the
// system error text.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxSettingsFileBytes);

// Reads at most max_bytes bytes from the start of the regular file, refusing anything else as
// read_whole_file does; a caller that must refuse larger files asks for one byte more than its
// bound. The error is the system error text.
Result<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t max_bytes);

// The same from a file that is already open, from its current position.
Result<std::string> read_fd_up_to(int fd, std::size_t max_bytes);

// Writes all the bytes to the open file, retrying short writes. The error is the system error text.
Status write_all(int fd, std::string_view bytes);

// Creates the folder and every missing parent with mode 0700; an existing folder is no error.
// The folder is the program's own: after following links it must belong to this user, and when
// others may write into it, it is tightened to 0700. No part of the path may be a link to a folder
// of another user (root's own folders excepted).
Status create_folders(const std::filesystem::path& path);

// "The folder <path> does not belong to this user."
std::string folder_of_another_user_text(const std::filesystem::path& folder);

// The temporary sibling most files use: the file name followed by ".tmp".
std::filesystem::path tmp_sibling(const std::filesystem::path& target);

enum class Durability {
    Plain,         // temp sibling + rename
    WriteThrough,  // temp sibling, fsync, rename, fsync of the folder
};

enum class WriteStep { Create, Write, Commit };

struct FileWriteError {
    WriteStep step;    // Create: making the temporary; Write: writing or flushing it; Commit: the rename
    std::string text;  // system error text
};

struct AtomicWrite {
    std::filesystem::path target;
    std::filesystem::path temp;
    Durability durability = Durability::Plain;
    // Permission bits of the new file, set exactly (the umask does not apply); 0600 suits every
    // settings file.
    unsigned file_mode = 0600;
};

// A new file written beside its target (and flushed, when written through) but not in place yet.
// Dropped before it is renamed, it removes its temporary.
class StagedFile {
public:
    StagedFile(std::filesystem::path target, std::filesystem::path temp, Durability durability)
        : target_(std::move(target)), temp_(std::move(temp)), durability_(durability) {}
    StagedFile(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    const std::filesystem::path& temp() const { return temp_; }

    // Renames the temporary over the target in one step; on failure the temporary is removed and
    // the target keeps its old content. Nothing is flushed: see commit().
    std::expected<void, FileWriteError> rename_over_target();
    // The rename, then, written through, the folder's flush.
    std::expected<void, FileWriteError> commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    Durability durability_;
    bool pending_ = true;  // the temporary is still ours to remove
};

// The first half of write_file_atomically: the temporary, written and closed.
std::expected<StagedFile, FileWriteError> stage_file(const AtomicWrite& how, std::string_view bytes);

// The same with a temporary of its own for this one write: `prefix` and six random characters in
// the target's folder, created exclusively, so writers at the same time never share one.
std::expected<StagedFile, FileWriteError> stage_file_uniquely(const std::filesystem::path& target,
                                                              std::string_view prefix, Durability durability,
                                                              unsigned file_mode, std::string_view bytes);

// Writes the bytes to the temporary and renames it over the target in one step, so a reader sees
// either the old or the new file, never a partial one. Whatever stands at the temporary's name is
// removed first, never followed (a link is removed as a link); the temporary is then created
// anew, exclusively, and removed again after any failure. The target keeps its old content on
// every failure.
std::expected<void, FileWriteError> write_file_atomically(const AtomicWrite& how, std::string_view bytes);

// The settings files' way: write_file_atomically by way of tmp_sibling, written through. The error
// is the system error text.
Status write_settings_file(const std::filesystem::path& target, std::string_view bytes);

// Creates a file that must not exist yet (mode 0600; an existing file or link there fails with
// EEXIST's text), writes the bytes and, with WriteThrough, flushes them to the disk before closing.
// The error is the system error text; a file it created is removed again after a failure.
Status create_new_file(const std::filesystem::path& path, std::string_view bytes, Durability durability);

// Moves `from` to `to` only when nothing is at `to`: an existing file there makes the move fail
// with EEXIST's text, never replaces it. With WriteThrough the folder of `to` is flushed after.
Status move_without_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                            Durability durability);

// fsync of a folder, so that a rename inside it survives a crash.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace quorvalen
