#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/https_download.hpp"
#include "shell/shell_builder.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

struct UpdaterSettings {
    std::string endpoint;    // the manifest's https URL
    std::string public_key;  // minisign public key as configured; empty refuses every update
    HttpsTrust trust;
    std::filesystem::path program;  // the file an update replaces
    std::string platform;           // the manifest's key for this machine
    std::chrono::milliseconds default_check_timeout{30'000};
    std::size_t max_manifest_bytes = 1 << 20;
    std::size_t max_package_bytes = std::size_t{512} << 20;
};

// The settings from the configuration's "updater" object ("endpoints", "pubkey"); the program
// file and platform key of this process.
UpdaterSettings updater_settings_from_config(const Json& updater, const std::filesystem::path& program);

// "plugin:updater|check", "download", "install" and "download_and_install". An offered update is
// a resource of the application's table; the page releases it with "plugin:resources|close".
// The plugin is registered before the configuration exists: its settings are filled in once the
// configuration is built, before the event loop runs, and only read afterwards.
ShellPlugin updater_plugin(std::shared_ptr<const UpdaterSettings> settings);

}  // namespace quorvalen
