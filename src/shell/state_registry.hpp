#pragma once
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quorvalen {

// The shell's managed states: one shared instance per type, registered once during setup and
// looked up from any thread for the rest of the run.
class StateRegistry {
public:
    // False when a state of this type is already registered (the first one stays).
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        const auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    // Drops every state, outside the lock, so that a state whose end reaches the shell finds it whole.
    void clear() {
        std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(states_);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quorvalen
