#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalen {

// Tells whoever keeps something for a page that the page is gone: its web view committed a new
// document, or its window ended. Watchers run on the UI thread.
//
// It also numbers each window's documents, so that a call can tell whether the document that made
// it is still the one its window shows.
class PageEnds {
public:
    using Watcher = std::function<void(std::string_view window_label)>;

    void watch(Watcher watcher) {
        std::lock_guard lock(mutex_);
        watchers_.push_back(std::make_shared<Watcher>(std::move(watcher)));
    }

    // The number of the document the window shows now; another after each notify. No two
    // documents of any window share a number, a window made again under an old label included.
    std::uint64_t document(std::string_view window_label) {
        std::lock_guard lock(mutex_);
        auto found = documents_.find(window_label);
        if (found == documents_.end()) found = documents_.emplace(std::string(window_label), ++last_document_).first;
        return found->second;
    }

    // Whether the window still shows that document.
    bool shows(std::string_view window_label, std::uint64_t document) const {
        std::lock_guard lock(mutex_);
        const auto found = documents_.find(window_label);
        return found != documents_.end() && found->second == document;
    }

    void notify(std::string_view window_label) {
        std::vector<std::shared_ptr<Watcher>> watchers;
        {
            std::lock_guard lock(mutex_);
            // The next document gets a new number when it is first asked for; an ended window
            // keeps no entry.
            if (const auto found = documents_.find(window_label); found != documents_.end()) documents_.erase(found);
            watchers = watchers_;
        }
        // Outside the lock: a watcher may watch again or end other pages.
        for (const auto& watcher : watchers) (*watcher)(window_label);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Watcher>> watchers_;
    std::map<std::string, std::uint64_t, std::less<>> documents_;
    std::uint64_t last_document_ = 0;
};

}  // namespace quorvalen
