#include "platform/path_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <vector>

#include "support/ascii.hpp"
#include "support/file_descriptor.hpp"

namespace quorvalen {
namespace {

// A search that ignores letter case pays one look-up for each this many bytes of its folder.
constexpr std::size_t kFolderBytesPerLookUp = 4096;

// The position of one walk: an open folder and the names that lead to it from "/". Only the kernel
// resolves each name, one at a time and relative to the open folder, so no step walks the path
// again; links are read and followed here, where they can be counted.
class Walk {
public:
    explicit Walk(LookupBudget& budget) : budget_(budget) {}

    bool start_at_root() {
        names_.clear();
        length_ = 0;
        return reopen(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    // Takes one name: a folder to enter, or the file that ends the walk when `last`.
    bool step(std::string_view name, LetterCase letter_case, bool last) {
        if (!budget_.spend()) return false;
        if (name == "." || name == "..") {
            if (last) return false;
            if (name == "." || names_.empty()) return true;
            length_ -= names_.back().size() + 1;
            names_.pop_back();
            return reopen(::openat(folder_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        std::string entry(name);
        FileDescriptor found(-1);
        struct stat info {};
        bool opened = open_entry(entry, last, found, info);
        if (!opened && errno == ENOENT && letter_case == LetterCase::AsciiIgnored) {
            auto other = entry_ignoring_case(name);
            if (!other || !budget_.spend()) return false;
            entry = std::move(*other);
            opened = open_entry(entry, last, found, info);
        }
        if (!opened) return false;
        if (S_ISLNK(info.st_mode)) return follow_link(found.get(), last);
        if (S_ISDIR(info.st_mode) && !last) {
            length_ += entry.size() + 1;
            names_.push_back(std::move(entry));
            folder_ = std::move(found);
            return length_ < PATH_MAX;
        }
        if (!S_ISREG(info.st_mode) || !last || length_ + entry.size() + 1 >= PATH_MAX) return false;
        file_ = WalkedFile{path() + "/" + entry, info};
        return true;
    }

    std::optional<WalkedFile> take_file() { return std::move(file_); }

private:
    bool reopen(int fd) {
        folder_ = FileDescriptor(fd);
        return fd >= 0;
    }

    // The entry `name` of the open folder, a link not followed. A folder on the way opens in one
    // call that asks for no status; anything else is told by its status. ENOENT stays in errno.
    bool open_entry(const std::string& name, bool last, FileDescriptor& entry, struct stat& info) {
        if (!last) {
            entry = FileDescriptor(::openat(folder_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (entry.get() >= 0) {
                info.st_mode = S_IFDIR;
                return true;
            }
            if (errno != ENOTDIR && errno != ELOOP) return false;
        }
        entry = FileDescriptor(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        return entry.get() >= 0 && ::fstat(entry.get(), &info) == 0;
    }

    std::string path() const {
        std::string text;
        text.reserve(length_);
        for (const auto& name : names_) (text += '/') += name;
        return text;
    }

    // The first entry of the folder, in the order the folder gives them, that equals `name` but for
    // ASCII letter case. Paid for by what it reads: the folder's size, before anything is read (a
    // folder keeps the blocks of entries once removed, and getdents64 reads them all, however few
    // entries it returns), then each read and each entry compared.
    std::optional<std::string> entry_ignoring_case(std::string_view name) {
        const FileDescriptor folder(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) return std::nullopt;
        const auto bytes = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
        if (!budget_.spend((bytes + kFolderBytesPerLookUp - 1) / kFolderBytesPerLookUp)) return std::nullopt;
        alignas(dirent64) std::array<char, 8192> entries;
        while (budget_.spend()) {
            const ssize_t size = ::getdents64(folder.get(), entries.data(), entries.size());
            if (size <= 0) return std::nullopt;  // the end, or a folder that cannot be read
            for (ssize_t at = 0; at < size;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
                at += entry->d_reclen;
                const std::string_view entry_name = entry->d_name;
                if (entry_name == "." || entry_name == "..") continue;
                if (!budget_.spend()) return std::nullopt;
                if (equal_ignoring_ascii_case(entry_name, name)) return std::string(entry_name);
            }
        }
        return std::nullopt;
    }

    // The link's target, taken exactly, in place of the link.
    bool follow_link(int link, bool last) {
        if (++links_ > kMaxLinksFollowed) return false;
        std::string target(PATH_MAX, '\0');
        const ssize_t size = ::readlinkat(link, "", target.data(), target.size());
        if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(size));
        if (target.starts_with('/') && !start_at_root()) return false;
        const auto parts = path_names(target);
        if (parts.empty()) return !last;  // "/" alone
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (!step(parts[i], LetterCase::Exact, last && i + 1 == parts.size())) return false;
        }
        return true;
    }

    LookupBudget& budget_;
    FileDescriptor folder_{-1};
    std::vector<std::string> names_;
    std::size_t length_ = 0;  // of path()
    std::size_t links_ = 0;
    std::optional<WalkedFile> file_;
};

}  // namespace

std::vector<std::string_view> path_names(std::string_view path, std::string_view separators) {
    std::vector<std::string_view> names;
    while (!path.empty()) {
        const auto end = path.find_first_of(separators);
        if (end != 0) names.push_back(path.substr(0, end));
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    }
    return names;
}

std::optional<WalkedFile> walk_to_file(std::string_view folders, std::span<const std::string_view> names,
                                       LetterCase letter_case, LookupBudget& budget) {
    if (!folders.starts_with('/') || names.empty()) return std::nullopt;
    Walk walk(budget);
    if (!walk.start_at_root()) return std::nullopt;
    for (const auto folder : path_names(folders)) {
        if (!walk.step(folder, LetterCase::Exact, false)) return std::nullopt;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!walk.step(names[i], letter_case, i + 1 == names.size())) return std::nullopt;
    }
    return walk.take_file();
}

}  // namespace quorvalen
