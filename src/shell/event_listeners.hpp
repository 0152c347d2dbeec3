#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quorvalen {

// Which events the page of each window listens to. Pages register through the event plugin, so
// the grant table decides who may listen; a new page in a window starts with no listeners.
class EventListeners {
public:
    // The id the page uses to stop listening.
    std::uint64_t listen(std::string_view window_label, std::string_view event) {
        std::lock_guard lock(mutex_);
        const auto id = ++last_id_;
        listeners_[{std::string(window_label), std::string(event)}].insert(id);
        return id;
    }

    void unlisten(std::string_view window_label, std::string_view event, std::uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto found = listeners_.find({std::string(window_label), std::string(event)});
        if (found == listeners_.end()) return;
        found->second.erase(id);
        if (found->second.empty()) listeners_.erase(found);
    }

    bool has_listener(std::string_view window_label, std::string_view event) const {
        std::lock_guard lock(mutex_);
        return listeners_.contains({std::string(window_label), std::string(event)});
    }

    void forget_window(std::string_view window_label) {
        std::lock_guard lock(mutex_);
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            it = it->first.first == window_label ? listeners_.erase(it) : std::next(it);
        }
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t last_id_ = 0;
    std::map<std::pair<std::string, std::string>, std::set<std::uint64_t>> listeners_;
};

}  // namespace quorvalen
