#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "shell/shell_builder.hpp"
#include "support/result.hpp"

namespace quorvalen {

// A native object a page holds by id (an offered update, ...). Closing it drops the table's
// reference; work still running on it keeps its own and sees `closed()`.
class Resource {
public:
    virtual ~Resource() = default;
    virtual void on_close() {}
    // What the page that closed it is answered, asked right after on_close(): an error says that
    // closing came too late to stop what it had already done (an update already installed). The
    // table lets go of it either way.
    virtual Status close_answer() const { return {}; }
};

class ResourceTable {
public:
    // `window`: the label of the window whose page made it, the only one that may close it.
    std::uint32_t add(std::shared_ptr<Resource> resource, std::string window) {
        std::lock_guard lock(mutex_);
        const auto id = ++last_id_;
        resources_.emplace(id, Entry{std::move(resource), std::move(window)});
        return id;
    }

    template <class T>
    std::shared_ptr<T> get(std::uint32_t id) const {
        std::lock_guard lock(mutex_);
        const auto found = resources_.find(id);
        return found == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second.resource);
    }

    // The resource only for the window that made it; none for another window's, as for an unknown id.
    template <class T>
    std::shared_ptr<T> get_for(std::uint32_t id, std::string_view window) const {
        std::lock_guard lock(mutex_);
        const auto found = resources_.find(id);
        if (found == resources_.end() || found->second.window != window) return nullptr;
        return std::dynamic_pointer_cast<T>(found->second.resource);
    }

    // Whether the id is still open. Takes no share of the resource, so that a caller holding a lock
    // that the resource's end takes too never becomes its last owner.
    bool holds(std::uint32_t id) const {
        std::lock_guard lock(mutex_);
        return resources_.contains(id);
    }

    // False for an unknown id.
    bool close(std::uint32_t id) { return close_if(id, nullptr).has_value(); }
    // Closes the resource only for the window that made it, and gives its close answer; none for
    // an unknown id and for another window's, alike.
    std::optional<Status> close_for(std::uint32_t id, std::string_view window) { return close_if(id, &window); }

private:
    struct Entry {
        std::shared_ptr<Resource> resource;
        std::string window;
    };

    std::optional<Status> close_if(std::uint32_t id, const std::string_view* window) {
        std::shared_ptr<Resource> closed;
        {
            std::lock_guard lock(mutex_);
            const auto found = resources_.find(id);
            if (found == resources_.end()) return std::nullopt;
            if (window != nullptr && found->second.window != *window) return std::nullopt;
            closed = std::move(found->second.resource);
            resources_.erase(found);
        }
        closed->on_close();
        return closed->close_answer();
    }

    mutable std::mutex mutex_;
    std::uint32_t last_id_ = 0;
    std::map<std::uint32_t, Entry> resources_;
};

// The application's table, made on first use.
std::shared_ptr<ResourceTable> resource_table(Shell& app);

// "plugin:resources|close" {rid}: releases a resource the caller's window made; another
// window's id is answered as unknown.
ShellPlugin resources_plugin();

}  // namespace quorvalen
