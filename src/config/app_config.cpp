#include "config/app_config.hpp"

#include <cstdint>

#include "config/access_config.hpp"
#include "config/deployment_settings.hpp"
#include "shell/plugins/plugin_page_scripts.hpp"
#include "support/semantic_version.hpp"

namespace quorvalen {

WindowIcon default_window_icon() {
    constexpr int kSize = 32;
    WindowIcon icon{kSize, kSize, std::string()};
    icon.rgba.reserve(kSize * kSize * 4);
    // A light ring on the brand's violet, drawn from distances so no image file is needed.
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int dx = 2 * x - (kSize - 1);
            const int dy = 2 * y - (kSize - 1);
            const int d2 = dx * dx + dy * dy;
            const bool ring = d2 >= 14 * 14 && d2 <= 22 * 22;
            const bool tail = x >= 19 && x <= 25 && y >= 19 && y <= 25 && x - y >= -2 && x - y <= 2;
            const bool light = ring || tail;
            icon.rgba.push_back(static_cast<char>(light ? 0xF4 : 0x5B));
            icon.rgba.push_back(static_cast<char>(light ? 0xF1 : 0x3F));
            icon.rgba.push_back(static_cast<char>(light ? 0xFF : 0xD9));
            icon.rgba.push_back(static_cast<char>(0xFF));
        }
    }
    return icon;
}

Result<ShellConfig> build_app_config() {
    ShellConfig config;
    config.product_name = std::string(kProductName);
    config.identifier = std::string(deployment::identifier);
    // The project's version in CMakeLists.txt, the one place it is written.
    config.version = std::string(deployment::version);

    WindowConfig main;
    main.label = std::string(kMainWindowLabel);
    main.url = "index.html";
    main.title = std::string(kProductName);
    main.width = 1200;
    main.height = 800;
    main.min_width = 880;
    main.min_height = 600;
    main.user_agent = std::string(kUserAgentPrefix) + config.version;
    main.additional_browser_args =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,WebRtcAllowInputVolumeAdjustment";
    config.windows.push_back(std::move(main));

    Json updater = Json::object();
    updater["endpoints"] = Json::array({std::string(deployment::update_endpoint)});
    updater["pubkey"] = std::string(deployment::update_public_key);
    updater["windows"] = Json{{"installMode", "passive"}};
    config.plugins["updater"] = std::move(updater);

    auto version = parse_semantic_version(config.version);
    if (!version) return fail(version.error());
    config.package_version = std::move(*version);
    config.package_name = "quorvalen-desktop";
    config.authors = "you";

    auto access = build_access_authority();
    if (!access) return fail(access.error());
    config.access = std::make_shared<const AccessAuthority>(std::move(*access));
    config.page_scripts = page_api_scripts();

    config.default_window_icon = default_window_icon();
    return config;
}

}  // namespace quorvalen
