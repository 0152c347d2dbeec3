#include "shell/media_permissions.hpp"

#include "support/files.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {
namespace {

constexpr std::pair<MediaKind, std::string_view> kKindWords[] = {{MediaKind::Microphone, "microphone"},
                                                                {MediaKind::Camera, "camera"}};

// The file: {"<origin>": {"microphone": "allow", "camera": "deny"}, ...}; only kept decisions.
Json decisions_json(const std::map<std::pair<std::string, MediaKind>, PermissionState>& states) {
    Json out = Json::object();
    for (const auto& [key, state] : states) {
        for (const auto& [kind, word] : kKindWords) {
            if (kind == key.second) out[key.first][std::string(word)] = state == PermissionState::Allow ? "allow" : "deny";
        }
    }
    return out;
}

}  // namespace

Status MediaPermissionStore::open(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    auto text = read_whole_file(file_);
    if (!text) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return {};
        return fail(text.error());
    }
    auto doc = parse_strict_json(*text);
    if (!doc || !doc->is_object()) return fail("The media permission file " + file_.string() + " is damaged.");
    for (const auto& [origin, kinds] : doc->items()) {
        if (!kinds.is_object()) continue;
        for (const auto& [kind, word] : kKindWords) {
            const auto found = kinds.find(std::string(word));
            if (found == kinds.end() || !found->is_string()) continue;
            if (*found == "allow") states_[{origin, kind}] = PermissionState::Allow;
            if (*found == "deny") states_[{origin, kind}] = PermissionState::Deny;
        }
    }
    return {};
}

PermissionState MediaPermissionStore::get(std::string_view origin, MediaKind kind) const {
    std::lock_guard lock(mutex_);
    const auto found = states_.find({std::string(origin), kind});
    return found == states_.end() ? PermissionState::Default : found->second;
}

Status MediaPermissionStore::set(std::string_view origin, MediaKind kind, PermissionState state) {
    std::lock_guard lock(mutex_);
    const std::pair key{std::string(origin), kind};
    const auto found = states_.find(key);
    const auto before = found == states_.end() ? PermissionState::Default : found->second;
    if (before == state) return {};
    if (state == PermissionState::Default) {
        states_.erase(key);
    } else {
        states_[key] = state;
    }
    return save_locked();
}

Status MediaPermissionStore::save_locked() const {
    if (file_.empty()) return {};
    if (auto made = create_folders(file_.parent_path()); !made) return made;
    return write_settings_file(file_, decisions_json(states_).dump());
}

}  // namespace quorvalen
