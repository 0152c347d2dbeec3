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

    void ended(std::string_view window) {
        std::lock_guard lock(mutex_);
        if (const auto found = makers_.find(window); found != makers_.end()) makers_.erase(found);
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
