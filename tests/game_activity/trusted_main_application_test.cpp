#include <gtest/gtest.h>

#include "game_activity/trusted_main_application.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::game_activity {
namespace {

struct TrustCase {
    const char* label;
    const char* url;
    bool trusted;
};

// In the order the check tests them: label, scheme, host, port, user name, password.
constexpr TrustCase kCases[] = {
    {"main", "https://app.quorvalen-regional.example/", true},
    {"main", "https://app.quorvalen-regional.example/channels/7?tab=games&x=%20#frag", true},
    {"main", "https://app.quorvalen-regional.example", true},
    {"Main", "https://app.quorvalen-regional.example/", false},
    {"voice-overlay", "https://app.quorvalen-regional.example/", false},
    {"main ", "https://app.quorvalen-regional.example/", false},
    {"", "https://app.quorvalen-regional.example/", false},
    {"main", "HTTPS://APP.QUORVALEN-REGIONAL.EXAMPLE/", true},
    {"main", "http://app.quorvalen-regional.example/", false},
    {"main", "wss://app.quorvalen-regional.example/", false},
    {"main", "quorvalen://localhost/index.html", false},
    {"main", "https://app.quorvalen.example/", false},  // the second route's application
    {"main", "https://app.quorvalen-regional.example./", false},
    {"main", "https://x.app.quorvalen-regional.example/", false},
    {"main", "https://127.0.0.1/", false},
    {"main", "https://[::1]/", false},
    {"main", "https://app.quorvalen-regional.example:443/", true},
    {"main", "https://app.quorvalen-regional.example:8443/", false},
    {"main", "https://app.quorvalen-regional.example:80/", false},
    {"main", "https://user@app.quorvalen-regional.example/", false},
    {"main", "https://user:pw@app.quorvalen-regional.example/", false},
    {"main", "https://:pw@app.quorvalen-regional.example/", false},
    {"main", "https://@app.quorvalen-regional.example/", true},  // the parser leaves no credentials
};

TEST(TrustedMainApplication, AcceptsOnlyWindowMainOnThePrimaryHostOverHttpsWithoutCredentials) {
    for (const auto& c : kCases) {
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(is_trusted_main_application(c.label, *url), c.trusted) << c.label << " " << c.url;
    }
}

TEST(TrustedMainApplication, GuardReadsTheCallersUrlAnewOnEveryCall) {
    testing::TestWindow main("main", "https://app.quorvalen-regional.example/app");
    EXPECT_TRUE(require_trusted_main_application(main));
    for (const char* url : {"https://app.quorvalen.example/app", "quorvalen://localhost/index.html", "",
                            "not a url", "https://app.quorvalen-regional.example:8443/"}) {
        main.set_url(url);
        EXPECT_EQ(require_trusted_main_application(main), Status(fail(kUntrustedCallerText))) << url;
    }
    main.set_url("https://app.quorvalen-regional.example/again");
    EXPECT_TRUE(require_trusted_main_application(main));

    const testing::TestWindow overlay("voice-overlay", "https://app.quorvalen-regional.example/");
    EXPECT_EQ(require_trusted_main_application(overlay).error(), kUntrustedCallerText);
    EXPECT_EQ(std::string_view(kUntrustedCallerText),
              "Native game activity is available only in the trusted main application.");
}

}  // namespace
}  // namespace quorvalen::game_activity
