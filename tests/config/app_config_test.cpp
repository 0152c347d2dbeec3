#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/deployment_settings.hpp"
#include "shell/plugins/core/page_api_script.hpp"
#include "shell/plugins/plugin_page_scripts.hpp"
#include "shell/plugins/webview/browser_arguments.hpp"
#include "support/semantic_version.hpp"

namespace quorvalen {
namespace {

TEST(AppConfig, IdentityWindowAndUpdater) {
    const auto config = build_app_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->product_name, "Quorvalen");
    EXPECT_EQ(config->identifier, "example.quorvalen.app");
    EXPECT_EQ(config->identifier.size(), 21u);
    // The version is the project's, written once in CMakeLists.txt.
    EXPECT_EQ(config->version, deployment::version);
    const auto version = parse_semantic_version(deployment::version);
    ASSERT_TRUE(version);
    EXPECT_EQ(config->package_version.major, version->major);
    EXPECT_EQ(config->package_version.minor, version->minor);
    EXPECT_EQ(config->package_version.patch, version->patch);
    EXPECT_EQ(config->package_name, "quorvalen-desktop");
    EXPECT_EQ(config->authors, "you");

    ASSERT_EQ(config->windows.size(), 1u);
    const auto& main = config->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Quorvalen");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.min_width, 880);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_TRUE(main.resizable && main.visible && main.focus && main.decorations);
    EXPECT_FALSE(main.devtools);
    EXPECT_FALSE(main.incognito);
    EXPECT_EQ(main.user_agent,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36 QuorvalenApp/" + config->version);
    EXPECT_EQ(main.additional_browser_args.size(), 95u);
    // Every configured switch is known here: applied, or known to have no setting on this engine.
    const auto switches = engine_switches(main.additional_browser_args);
    EXPECT_EQ(switches.features_off, std::vector<std::string>{"SafeBrowsing"});
    EXPECT_EQ(switches.without_counterpart,
              (std::vector<std::string>{"msWebOOUI", "msPdfOOUI", "WebRtcAllowInputVolumeAdjustment"}));
    EXPECT_TRUE(switches.unknown.empty());

    ASSERT_EQ(config->plugins.size(), 1u);
    const auto& updater = config->plugins.at("updater");
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
    EXPECT_EQ(updater["windows"]["installMode"], "passive");
}

TEST(AppConfig, PageApiScriptsRunInTheirOrder) {
    const auto config = build_app_config();
    ASSERT_TRUE(config);
    const std::vector<std::string_view> expected = {
        page_api_script(),          autostart_page_script(), global_shortcut_page_script(),
        notification_page_script(), opener_page_script(),    process_page_script(),
        updater_page_script(),      window_state_page_script()};
    EXPECT_EQ(config->page_scripts, expected);
}

TEST(AppConfig, DefaultWindowIconIsOpaqueRgba32) {
    const auto icon = default_window_icon();
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(static_cast<unsigned char>(icon.rgba[i]), 0xFF);
    ASSERT_TRUE(build_app_config()->default_window_icon);
    ASSERT_TRUE(build_app_config()->access);
}

}  // namespace
}  // namespace quorvalen
