#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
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
    // The running program's own file, whose ELF class and machine every package must have.
    std::filesystem::path running_program = "/proc/self/exe";
    std::string platform;           // the manifest's key for this machine
    std::chrono::milliseconds default_check_timeout{30'000};
    std::size_t max_manifest_bytes = 1 << 20;
    std::size_t max_package_bytes = std::size_t{512} << 20;
    // The package download ends when nothing arrives for `package_stall`, and when it has not
    // finished within `package_rate_allowance` plus the time its length takes at
    // `package_min_bytes_per_second` (16 KiB/s: 20 MiB may take about 22 min, 512 MiB about 9 h).
    std::chrono::milliseconds package_stall{30'000};
    std::uint64_t package_min_bytes_per_second = 16 * 1024;
    std::chrono::milliseconds package_rate_allowance{60'000};
    // What the download bounds are measured with; null means the steady clock.
    std::shared_ptr<const WaitClock> clock;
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
