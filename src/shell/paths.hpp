#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/base_directory.hpp"
#include "support/result.hpp"

namespace quorvalen {

inline constexpr const char* kUnknownPathText = "unknown path";

// The application's folders, resolved anew on every call.
class PathService {
public:
    virtual ~PathService() = default;
    // Local application data: preferences, post-update marker, media cache, web-view data.
    virtual Result<std::filesystem::path> app_local_data_dir() const = 0;
    // Per-user settings: Registered Games, catalog cache, overlay settings, window state.
    virtual Result<std::filesystem::path> app_config_dir() const = 0;
    // $XDG_CONFIG_HOME itself (autostart entries live below it).
    virtual Result<std::filesystem::path> user_config_dir() const = 0;
    // Per-session runtime folder for the single-instance lock and socket.
    virtual Result<std::filesystem::path> runtime_dir() const = 0;
    // A folder pages ask for by number; "unknown path" where this desktop has none.
    virtual Result<std::filesystem::path> base_directory(BaseDirectory which) const = 0;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

EnvLookup process_environment();

// XDG base directories joined with the application identifier; "unknown path" when neither the
// XDG variable (absolute) nor HOME gives a folder.
class XdgPathService final : public PathService {
public:
    XdgPathService(std::string identifier, EnvLookup env = process_environment());

    Result<std::filesystem::path> app_local_data_dir() const override;
    Result<std::filesystem::path> app_config_dir() const override;
    Result<std::filesystem::path> user_config_dir() const override;
    Result<std::filesystem::path> runtime_dir() const override;
    // The XDG base and user folders: data, config and cache (the application's below them, its
    // logs in the data one), $HOME, $TMPDIR, $XDG_RUNTIME_DIR, $XDG_BIN_HOME, the fonts folder,
    // and the user folders (music, documents, downloads, ...) that user-dirs.dirs names. The
    // program has no resource folder: its pages are compiled into it.
    Result<std::filesystem::path> base_directory(BaseDirectory which) const override;

private:
    Result<std::filesystem::path> base(std::string_view variable, std::string_view home_relative) const;
    Result<std::filesystem::path> absolute_variable(std::string_view variable) const;
    Result<std::filesystem::path> user_dir(std::string_view key) const;

    std::string identifier_;
    EnvLookup env_;
};

}  // namespace quorvalen
