#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalen {

// Symbolic links one walk follows, as many as the kernel's own path walk does.
inline constexpr std::size_t kMaxLinksFollowed = 40;

// What walks may still cost, in look-ups: one name looked up in one folder, or one folder entry
// compared by a search that ignores letter case. Each look-up starts at an open folder, so it
// costs about the same whatever the depth of the path.
class LookupBudget {
public:
    explicit LookupBudget(std::size_t limit) : left_(limit) {}
    bool spend(std::size_t count = 1) {
        if (count > left_) {
            left_ = 0;
            return false;
        }
        left_ -= count;
        return true;
    }
    std::size_t left() const { return left_; }

private:
    std::size_t left_;
};

enum class LetterCase { Exact, AsciiIgnored };

struct WalkedFile {
    std::string path;  // absolute, without ".", ".." or links, each name as its folder holds it
    struct stat info {};
};

// The names of a path, split at any of `separators`, without the empty ones that doubled, leading
// and final separators make.
std::vector<std::string_view> path_names(std::string_view path, std::string_view separators = "/");

// Walks from "/" through the folders of `folders`, an absolute path taken exactly, then through
// `names`, the last of them a regular file. A name matched ignoring letter case is looked up as
// Wine looks it up: the exact name first, else the first entry of its folder that differs from it
// only in ASCII letter case. Links are followed wherever they stand, their targets taken exactly,
// at most kMaxLinksFollowed in all. Nothing when a name is missing, a folder cannot be read, the
// budget runs out, the links exceed their bound or the path grows beyond PATH_MAX.
std::optional<WalkedFile> walk_to_file(std::string_view folders, std::span<const std::string_view> names,
                                       LetterCase letter_case, LookupBudget& budget);

}  // namespace quorvalen
