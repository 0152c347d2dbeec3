#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.hpp"

namespace quorvalen {

enum class MediaKind { Microphone, Camera };
enum class PermissionState { Default, Allow, Deny };

// The microphone and camera decisions of the web views, per origin of the asking frame. Default
// means the user is asked at the next request. Once a file is opened every change is written
// through to it, so decisions outlive the run. Thread-safe.
class MediaPermissionStore {
public:
    // Takes the decisions the file holds and keeps the file up to date from now on. A missing file
    // holds none; an unreadable or damaged one is reported and its decisions are asked again (it
    // is replaced at the next change).
    Status open(std::filesystem::path file);

    PermissionState get(std::string_view origin, MediaKind kind) const;

    // Changes the decision in this run at once; the error is the system error text of writing the
    // file, which then still holds the earlier decisions.
    Status set(std::string_view origin, MediaKind kind, PermissionState state);

private:
    Status save_locked() const;

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    std::map<std::pair<std::string, MediaKind>, PermissionState> states_;
};

}  // namespace quorvalen
