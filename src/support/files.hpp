#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

// Reads the whole file. The error is the system error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Reads at most max_bytes bytes from the start of the file; a caller that must refuse larger files
// asks for one byte more than its bound. The error is the system error text.
Result<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t max_bytes);

// The same from a file that is already open, from its current position.
Result<std::string> read_fd_up_to(int fd, std::size_t max_bytes);

// Creates the folder and every missing parent with mode 0700; an existing folder is no error.
Status create_folders(const std::filesystem::path& path);

// The temporary sibling most files use: the file name followed by ".tmp".
std::filesystem::path tmp_sibling(const std::filesystem::path& target);

enum class Durability {
    Plain,         // temp sibling + rename
    WriteThrough,  // temp sibling, fsync, rename, fsync of the folder
};

enum class WriteStep { Write, Commit };

struct FileWriteError {
    WriteStep step;    // Write: creating, writing or flushing the temporary; Commit: the rename
    std::string text;  // system error text
};

struct AtomicWrite {
    std::filesystem::path target;
    std::filesystem::path temp;
    Durability durability = Durability::Plain;
    // Some callers must leave a failed temporary where it is; most should tidy up.
    bool remove_temp_on_failure = true;
    // Permission bits of the new file (before the umask); 0600 suits every settings file.
    unsigned file_mode = 0600;
};

// Writes the bytes to the temporary (mode `file_mode`) and renames it over the target in one step, so a
// reader sees either the old or the new file, never a partial one.
std::expected<void, FileWriteError> write_file_atomically(const AtomicWrite& how, std::string_view bytes);

// Creates a file that must not exist yet (mode 0600), writes the bytes and, with WriteThrough,
// flushes them to the disk before closing. The error is the system error text; a partly written
// file stays for the caller to remove.
Status create_new_file(const std::filesystem::path& path, std::string_view bytes, Durability durability);

// Moves `from` to `to` only when nothing is at `to`: an existing file there makes the move fail
// with EEXIST's text, never replaces it. With WriteThrough the folder of `to` is flushed after.
Status move_without_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                            Durability durability);

// fsync of a folder, so that a rename inside it survives a crash.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace quorvalen
