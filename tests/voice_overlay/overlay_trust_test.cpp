#include "voice_overlay/overlay_trust.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "game_activity/trusted_main_application.hpp"
#include "shell/testing/test_shell.hpp"
#include "voice_overlay/base64_for_tests.hpp"
#include "voice_overlay/overlay_texts.hpp"

namespace quorvalen {
namespace {

using testing::TestWindow;

// A PNG data URL padded with base64 digits to `size` bytes.
std::string png_url_of_size(std::size_t size) {
    std::string url = testing::png_data_url();
    url.resize(size, 'A');
    return url;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct Expected {
    bool trusted = false;
    bool local = false;
    bool page = false;
    bool renderer = false;
    bool allowed = false;
};

struct Case {
    std::string label;
    std::string window;
    std::string url;
    Expected expected;
};

TEST(VoiceOverlayTrust, EachRuleAnswersForEveryKindOfPage) {
    const std::string host(game_activity::primary_application_host());
    const std::string app = "https://" + host;
    const Expected trusted{.trusted = true};
    const Expected nothing{};
    const Expected local_only{.local = true, .allowed = true};
    const Expected overlay_page{.local = true, .page = true, .renderer = true, .allowed = true};
    const Expected allowed_only{.allowed = true};
    const Case cases[] = {
        {"trusted host", "main", app + "/", trusted},
        {"explicit port 443", "main", app + ":443/", trusted},
        {"any path, query and fragment", "main", app + "/a/b?c=d#e", trusted},
        {"upper-case spelling, parsed", "main", "HTTPS://" + upper(host) + "/", trusted},
        {"port 8443", "main", app + ":8443/", nothing},
        {"http", "main", "http://" + host + "/", nothing},
        {"user name", "main", "https://user@" + host + "/", nothing},
        {"user name and password", "main", "https://user:secret@" + host + "/", nothing},
        {"password alone", "main", "https://:secret@" + host + "/", nothing},
        {"the global route's host", "main", "https://app.quorvalen.example/", nothing},
        {"subdomain", "main", "https://www." + host + "/", nothing},
        {"trailing dot", "main", app + "./", nothing},
        {"label Main", "Main", app + "/", nothing},
        {"label voice-overlay", "voice-overlay", app + "/", nothing},
        {"start page in main", "main", "quorvalen://localhost/index.html", local_only},
        {"overlay page", "voice-overlay", "quorvalen://localhost/voice-overlay.html", overlay_page},
        {"overlay page, http form", "voice-overlay", "http://quorvalen.localhost/voice-overlay.html", overlay_page},
        {"overlay page in main", "main", "quorvalen://localhost/voice-overlay.html",
         {.local = true, .page = true, .allowed = true}},
        {"empty query", "voice-overlay", "quorvalen://localhost/voice-overlay.html?", local_only},
        {"query", "voice-overlay", "quorvalen://localhost/voice-overlay.html?a=1", local_only},
        {"empty fragment", "voice-overlay", "quorvalen://localhost/voice-overlay.html#", local_only},
        {"trailing slash", "voice-overlay", "quorvalen://localhost/voice-overlay.html/", local_only},
        {"other letter case", "voice-overlay", "quorvalen://localhost/Voice-Overlay.html", local_only},
        {"local origin with a port", "voice-overlay", "quorvalen://localhost:8080/voice-overlay.html", nothing},
        {"http local origin with a port", "voice-overlay", "http://quorvalen.localhost:8080/voice-overlay.html",
         nothing},
        {"local origin with a user", "voice-overlay", "quorvalen://me@localhost/voice-overlay.html", nothing},
        {"local origin with a password", "voice-overlay", "quorvalen://:pw@localhost/voice-overlay.html", nothing},
        {"custom scheme keeps the host's case", "voice-overlay", "quorvalen://LOCALHOST/voice-overlay.html", nothing},
        {"ipc", "voice-overlay", "ipc://localhost/plugin:event%7Clisten", allowed_only},
        {"ipc, http form", "voice-overlay", "http://ipc.localhost/voice_overlay_snapshot", allowed_only},
        {"ipc host under https", "voice-overlay", "https://ipc.localhost/x", nothing},
        {"ipc with a port", "voice-overlay", "ipc://localhost:1/x", nothing},
        {"ipc, http form with a port", "voice-overlay", "http://ipc.localhost:8080/x", nothing},
        {"ipc with a user", "voice-overlay", "ipc://me@localhost/x", nothing},
        {"ipc, http form with a user", "voice-overlay", "http://me@ipc.localhost/x", nothing},
        {"PNG avatar", "voice-overlay", testing::png_data_url(), allowed_only},
        {"PNG avatar at the bound", "voice-overlay", png_url_of_size(32766), allowed_only},
        {"avatar of 32,769 bytes", "voice-overlay", png_url_of_size(32769), nothing},
        {"avatar of 32,770 bytes", "voice-overlay", png_url_of_size(32770), nothing},
        {"another media type", "voice-overlay", "data:image/gif;base64," + testing::base64(testing::kPngHead), nothing},
        {"blob", "voice-overlay", "blob:quorvalen://localhost/1234", nothing},
        {"file", "voice-overlay", "file:///etc/passwd", nothing},
        {"another host", "voice-overlay", "https://example.com/voice-overlay.html", nothing},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url.has_value()) << c.label;
        const TestWindow window(c.window, c.url);
        const auto guard = require_overlay_control_caller(window);
        EXPECT_EQ(guard.has_value(), c.expected.trusted) << c.label;
        if (!guard) {
            EXPECT_EQ(guard.error(), kControlRestricted) << c.label;
        }
        EXPECT_EQ(is_local_asset_origin(*url), c.expected.local) << c.label;
        EXPECT_EQ(is_overlay_page_url(*url), c.expected.page) << c.label;
        EXPECT_EQ(is_overlay_renderer(c.window, *url), c.expected.renderer) << c.label;
        EXPECT_EQ(is_allowed_overlay_url(*url), c.expected.allowed) << c.label;
    }
}

TEST(VoiceOverlayTrust, AnAddressThatDoesNotParseIsRefusedWithTheOneText) {
    for (const char* address : {"", "not a url", "https://"}) {
        const TestWindow window("main", address);
        const auto guard = require_overlay_control_caller(window);
        ASSERT_FALSE(guard.has_value()) << address;
        EXPECT_EQ(guard.error(), kControlRestricted) << address;
    }
}

TEST(VoiceOverlayTrust, TheCallerIsReadAnewOnEveryCall) {
    TestWindow window("main", "https://" + std::string(game_activity::primary_application_host()) + "/");
    EXPECT_TRUE(require_overlay_control_caller(window).has_value());
    window.set_url("https://app.quorvalen.example/");
    EXPECT_FALSE(require_overlay_control_caller(window).has_value());
}

}  // namespace
}  // namespace quorvalen
