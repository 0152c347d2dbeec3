#pragma once
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quorvalen {

enum class MediaKind { Microphone, Camera };
enum class PermissionState { Default, Allow, Deny };

// The microphone and camera decisions of the web views, per page origin. Default means the user
// is asked at the next request. Thread-safe.
class MediaPermissionStore {
public:
    PermissionState get(std::string_view origin, MediaKind kind) const {
        std::lock_guard lock(mutex_);
        const auto found = states_.find({std::string(origin), kind});
        return found == states_.end() ? PermissionState::Default : found->second;
    }

    void set(std::string_view origin, MediaKind kind, PermissionState state) {
        std::lock_guard lock(mutex_);
        if (state == PermissionState::Default) {
            states_.erase({std::string(origin), kind});
        } else {
            states_[{std::string(origin), kind}] = state;
        }
    }

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, MediaKind>, PermissionState> states_;
};

}  // namespace quorvalen
