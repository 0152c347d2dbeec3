#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvalen {

// The listeners one page may hold at once: room for a handler per item of the most menu items a
// page may build (4,096) and of its trays, shortcuts and notification listeners, with the program's
// own events, twice over.
inline constexpr std::size_t kMaxPageListeners = 8192;

// Which events the page of each window listens to. Pages register through the event plugin, so
// the grant table decides who may listen; a new page in a window starts with no listeners.
class EventListeners {
public:
    // The id the page uses to stop listening; none, and nothing kept, when the window's page
    // already holds kMaxPageListeners.
    std::optional<std::uint64_t> listen(std::string_view window_label, std::string_view event) {
        std::lock_guard lock(mutex_);
        auto count = counts_.find(window_label);
        if (count == counts_.end()) count = counts_.emplace(std::string(window_label), 0).first;
        if (count->second >= kMaxPageListeners) return std::nullopt;
        const auto id = ++last_id_;
        listeners_[{std::string(window_label), std::string(event)}].insert(id);
        ++count->second;
        return id;
    }

    void unlisten(std::string_view window_label, std::string_view event, std::uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto found = listeners_.find({std::string(window_label), std::string(event)});
        if (found == listeners_.end() || found->second.erase(id) == 0) return;
        if (found->second.empty()) listeners_.erase(found);
        const auto count = counts_.find(window_label);
        if (count != counts_.end() && --count->second == 0) counts_.erase(count);
    }

    bool has_listener(std::string_view window_label, std::string_view event) const {
        std::lock_guard lock(mutex_);
        return listeners_.contains({std::string(window_label), std::string(event)});
    }

    // The window's page ended (a new document, or the window's end).
    void forget_window(std::string_view window_label) {
        std::vector<std::function<void(const std::string&)>> observers;
        {
            std::lock_guard lock(mutex_);
            for (auto it = listeners_.begin(); it != listeners_.end();) {
                it = it->first.first == window_label ? listeners_.erase(it) : std::next(it);
            }
            if (const auto count = counts_.find(window_label); count != counts_.end()) counts_.erase(count);
            observers = page_end_observers_;
        }
        const std::string label(window_label);
        for (const auto& observer : observers) observer(label);
    }

    // What else a page holds ends with it: the observer hears every forget_window, outside the lock.
    void on_forget_window(std::function<void(const std::string& window_label)> observer) {
        std::lock_guard lock(mutex_);
        page_end_observers_.push_back(std::move(observer));
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t last_id_ = 0;
    std::map<std::pair<std::string, std::string>, std::set<std::uint64_t>> listeners_;
    // Listeners per window, for the bound.
    std::map<std::string, std::size_t, std::less<>> counts_;
    std::vector<std::function<void(const std::string&)>> page_end_observers_;
};

}  // namespace quorvalen
