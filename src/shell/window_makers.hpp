#pragma once
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvalen {

// Which window's page made each window a page opened. A page reaches its own window and the
// windows made from its window, never the program's own others (the overlay among them). An entry
// ends with its window, so there are never more than the windows pages may have open at once.
class WindowMakers {
public:
    void made(std::string_view window, std::string_view maker) {
        std::lock_guard lock(mutex_);
        makers_.insert_or_assign(std::string(window), std::string(maker));
    }

    // The window's own entry goes, and so do those that name it as their maker: a later window
    // under the same label is another page's and reaches none of them.
    void ended(std::string_view window) {
        std::lock_guard lock(mutex_);
        std::erase_if(makers_, [&](const auto& entry) { return entry.first == window || entry.second == window; });
    }

    bool may_reach(std::string_view caller, std::string_view target) const {
        if (caller == target) return true;
        std::lock_guard lock(mutex_);
        const auto found = makers_.find(target);
        return found != makers_.end() && found->second == caller;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> makers_;
};

}  // namespace quorvalen
