#include <unistd.h>

#include <cstdlib>

#include "shell/paths.hpp"

namespace quorvalen {

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

XdgPathService::XdgPathService(std::string identifier, EnvLookup env)
    : identifier_(std::move(identifier)), env_(std::move(env)) {}

Result<std::filesystem::path> XdgPathService::base(std::string_view variable, std::string_view home_relative) const {
    // XDG base directories must be absolute; a relative value is ignored.
    if (auto value = env_(variable); value && !value->empty() && value->front() == '/') {
        return std::filesystem::path(*value);
    }
    if (auto home = env_("HOME"); home && !home->empty() && home->front() == '/') {
        return std::filesystem::path(*home) / home_relative;
    }
    return fail(kUnknownPathText);
}

Result<std::filesystem::path> XdgPathService::app_local_data_dir() const {
    auto dir = base("XDG_DATA_HOME", ".local/share");
    if (dir) *dir /= identifier_;
    return dir;
}

Result<std::filesystem::path> XdgPathService::app_config_dir() const {
    auto dir = base("XDG_CONFIG_HOME", ".config");
    if (dir) *dir /= identifier_;
    return dir;
}

Result<std::filesystem::path> XdgPathService::user_config_dir() const { return base("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> XdgPathService::runtime_dir() const {
    if (auto value = env_("XDG_RUNTIME_DIR"); value && !value->empty() && value->front() == '/') {
        return std::filesystem::path(*value) / identifier_;
    }
    // Without a session runtime folder, fall back to a per-user folder under /tmp.
    return std::filesystem::path("/tmp") / (identifier_ + "-" + std::to_string(::getuid()));
}

}  // namespace quorvalen
