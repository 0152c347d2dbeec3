#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/wait_clock.hpp"

namespace quorvalen {

// Symbolic links one walk follows, as many as the kernel's own path walk does.
inline constexpr std::size_t kMaxLinksFollowed = 40;

// Where a pass ends before its look-ups do: its deadline on its clock, or the caller's stop. Both
// are looked at before each look-up, so a long walk ends as soon as either is reached.
struct PassEnd {
    const WaitClock* clock = nullptr;
    SteadyTime deadline = SteadyTime::max();
    const std::atomic<bool>* stop = nullptr;

    bool reached() const {
        return (stop != nullptr && stop->load(std::memory_order_relaxed)) || (clock != nullptr && clock->now() >= deadline);
    }
};

// What walks may still cost, in look-ups: one name looked up in one folder, one folder entry
// compared or one read of a folder's entries by a search that ignores letter case, and each 4 KiB
// of a folder that search reads. Each look-up starts at an open folder, so it costs about the same
// whatever the depth of the path.
class LookupBudget {
public:
    explicit LookupBudget(std::size_t limit, const PassEnd* end = nullptr) : left_(limit), end_(end) {}
    // A share of `whole`, under its end: at most `limit` of what it has left, each look-up spent
    // from it as well. A refused spend leaves `whole` as it was.
    LookupBudget(std::size_t limit, LookupBudget& whole)
        : left_(std::min(limit, whole.left_)), end_(whole.end_), whole_(&whole) {}
    LookupBudget(const LookupBudget&) = delete;
    LookupBudget& operator=(const LookupBudget&) = delete;

    // False, and nothing left from then on, when `count` is more than is left or the end is reached.
    bool spend(std::size_t count = 1) {
        if (count > left_ || (end_ != nullptr && end_->reached())) {
            left_ = 0;
            ran_out_ = true;
            return false;
        }
        left_ -= count;
        if (whole_ != nullptr) whole_->left_ -= std::min(count, whole_->left_);
        return true;
    }
    std::size_t left() const { return left_; }
    // True once a spend was refused.
    bool ran_out() const { return ran_out_; }

private:
    std::size_t left_;
    const PassEnd* end_;
    LookupBudget* whole_ = nullptr;
    bool ran_out_ = false;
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
