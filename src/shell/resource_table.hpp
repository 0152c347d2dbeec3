#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"
#include "shell/shell_builder.hpp"

namespace quorvalen {

// A native object a page holds by id (an offered update, ...). Closing it drops the table's
// reference; work still running on it keeps its own and sees `closed()`.
class Resource {
public:
    virtual ~Resource() = default;
    virtual void on_close() {}
};

class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<Resource> resource) {
        std::lock_guard lock(mutex_);
        const auto id = ++last_id_;
        resources_.emplace(id, std::move(resource));
        return id;
    }

    template <class T>
    std::shared_ptr<T> get(std::uint32_t id) const {
        std::lock_guard lock(mutex_);
        const auto found = resources_.find(id);
        return found == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
    }

    // False for an unknown id.
    bool close(std::uint32_t id) {
        std::shared_ptr<Resource> closed;
        {
            std::lock_guard lock(mutex_);
            const auto found = resources_.find(id);
            if (found == resources_.end()) return false;
            closed = std::move(found->second);
            resources_.erase(found);
        }
        closed->on_close();
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::uint32_t last_id_ = 0;
    std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

// The application's table, made on first use.
std::shared_ptr<ResourceTable> resource_table(Shell& app);

// "plugin:resources|close" {rid}: releases a resource a page holds.
ShellPlugin resources_plugin();

}  // namespace quorvalen
