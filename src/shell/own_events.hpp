#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalen {

// The event names the program itself sends to pages. A page that could emit one of them would
// forge what the program reports (the overlay's state, a tray click), so the event plugin refuses
// them. Fixed names are reserved once; trays, menus, notifications and shortcuts send events under
// names pages chose, and each of them answers for the names it holds at the moment.
class OwnEvents {
public:
    // Answers whether it sends events of that name now; called without any lock of this class.
    using Source = std::function<bool(std::string_view event)>;

    void reserve(std::string_view name) {
        std::lock_guard lock(mutex_);
        reserved_.emplace(name);
    }

    void add_source(Source source) {
        std::lock_guard lock(mutex_);
        sources_.push_back(std::make_shared<Source>(std::move(source)));
    }

    bool contains(std::string_view event) const {
        std::vector<std::shared_ptr<Source>> sources;
        {
            std::lock_guard lock(mutex_);
            if (reserved_.contains(event)) return true;
            sources = sources_;
        }
        for (const auto& source : sources) {
            if ((*source)(event)) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> reserved_;
    std::vector<std::shared_ptr<Source>> sources_;
};

}  // namespace quorvalen
