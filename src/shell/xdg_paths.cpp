#include <unistd.h>

#include <cstdlib>

#include "shell/paths.hpp"
#include "shell/user_dirs.hpp"
#include "support/files.hpp"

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

Result<std::filesystem::path> XdgPathService::absolute_variable(std::string_view variable) const {
    if (auto value = env_(variable); value && !value->empty() && value->front() == '/') {
        return std::filesystem::path(*value);
    }
    return fail(kUnknownPathText);
}

Result<std::filesystem::path> XdgPathService::user_dir(std::string_view key) const {
    auto home = absolute_variable("HOME");
    if (!home) return home;
    auto config = base("XDG_CONFIG_HOME", ".config");
    if (!config) return config;
    const auto file = read_whole_file(*config / "user-dirs.dirs");
    if (!file) return fail(kUnknownPathText);
    auto folder = user_dir_from(*file, key, *home);
    if (!folder) return fail(kUnknownPathText);
    return *folder;
}

Result<std::filesystem::path> XdgPathService::base_directory(BaseDirectory which) const {
    const auto below = [](Result<std::filesystem::path> folder, const std::filesystem::path& leaf) {
        if (folder) *folder /= leaf;
        return folder;
    };
    switch (which) {
        case BaseDirectory::Audio: return user_dir("XDG_MUSIC_DIR");
        case BaseDirectory::Cache: return base("XDG_CACHE_HOME", ".cache");
        case BaseDirectory::Config: return base("XDG_CONFIG_HOME", ".config");
        case BaseDirectory::Data:
        case BaseDirectory::LocalData: return base("XDG_DATA_HOME", ".local/share");
        case BaseDirectory::Document: return user_dir("XDG_DOCUMENTS_DIR");
        case BaseDirectory::Download: return user_dir("XDG_DOWNLOAD_DIR");
        case BaseDirectory::Picture: return user_dir("XDG_PICTURES_DIR");
        case BaseDirectory::Public: return user_dir("XDG_PUBLICSHARE_DIR");
        case BaseDirectory::Video: return user_dir("XDG_VIDEOS_DIR");
        case BaseDirectory::Resource: return fail(kUnknownPathText);
        case BaseDirectory::Temp: {
            auto temp = absolute_variable("TMPDIR");
            return temp ? temp : Result<std::filesystem::path>(std::filesystem::path("/tmp"));
        }
        case BaseDirectory::AppConfig: return app_config_dir();
        case BaseDirectory::AppData:
        case BaseDirectory::AppLocalData: return app_local_data_dir();
        case BaseDirectory::AppCache: return below(base("XDG_CACHE_HOME", ".cache"), identifier_);
        case BaseDirectory::AppLog: return below(app_local_data_dir(), "logs");
        case BaseDirectory::Desktop: return user_dir("XDG_DESKTOP_DIR");
        case BaseDirectory::Executable: {
            auto bin = absolute_variable("XDG_BIN_HOME");
            return bin ? bin : below(absolute_variable("HOME"), ".local/bin");
        }
        case BaseDirectory::Font: return below(base("XDG_DATA_HOME", ".local/share"), "fonts");
        case BaseDirectory::Home: return absolute_variable("HOME");
        case BaseDirectory::Runtime: return absolute_variable("XDG_RUNTIME_DIR");
        case BaseDirectory::Template: return user_dir("XDG_TEMPLATES_DIR");
    }
    return fail(kUnknownPathText);
}

Result<std::filesystem::path> XdgPathService::runtime_dir() const {
    if (auto value = env_("XDG_RUNTIME_DIR"); value && !value->empty() && value->front() == '/') {
        return std::filesystem::path(*value) / identifier_;
    }
    // Without a session runtime folder, fall back to a per-user folder under /tmp.
    return std::filesystem::path("/tmp") / (identifier_ + "-" + std::to_string(::getuid()));
}

}  // namespace quorvalen
