#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalen {

// Tells whoever keeps something for a page that the page is gone: its web view committed a new
// document, or its window ended. Watchers run on the UI thread.
class PageEnds {
public:
    using Watcher = std::function<void(std::string_view window_label)>;

    void watch(Watcher watcher) {
        std::lock_guard lock(mutex_);
        watchers_.push_back(std::make_shared<Watcher>(std::move(watcher)));
    }

    void notify(std::string_view window_label) {
        std::vector<std::shared_ptr<Watcher>> watchers;
        {
            std::lock_guard lock(mutex_);
            watchers = watchers_;
        }
        // Outside the lock: a watcher may watch again or end other pages.
        for (const auto& watcher : watchers) (*watcher)(window_label);
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Watcher>> watchers_;
};

}  // namespace quorvalen
