#include "native_media_cache/media_url.hpp"

#include <gtest/gtest.h>

#include "config/deployment_settings.hpp"

namespace quorvalen {
namespace {

const MediaHosts kHosts{"media.example.test",
                        {"media.example.test", "example.test", "app.example.test", "app.regional.test",
                         "app-regional.example.test"}};

std::string canonical(std::string_view url) {
    const auto result = canonical_media_url(url, kHosts);
    return result ? *result : "error: " + result.error();
}

TEST(MediaUrl, RewritesTheWorkedExample) {
    EXPECT_EQ(canonical("HTTPS://App.Example.Test:8443/a/./b%2Fc/../d.png?b=2&mt=9&a=1&A=0&a=0#frag"),
              "https://media.example.test/a/d.png?A=0&a=0&a=1&b=2");
    EXPECT_EQ(canonical("https://app.example.test/a/d.png?q=a+b&x=%7e&flag&icp=1"),
              "https://media.example.test/a/d.png?flag=&q=a+b&x=%7E");
    EXPECT_EQ(canonical("https://app.example.test/a/d.png?mt=1&icp=2"), "https://media.example.test/a/d.png");
}

TEST(MediaUrl, RefusesWithTheTextOfTheFirstFailingCheck) {
    struct Case {
        const char* url;
        const char* text;
    };
    const Case cases[] = {
        {"/relative/path.png", "Invalid native media cache URL."},
        {"https://", "Invalid native media cache URL."},
        {"https://app.example.test:99999/", "Invalid native media cache URL."},
        {"https://[::1/", "Invalid native media cache URL."},
        {"http://app.example.test/a.png", "Only HTTPS media URLs can be cached."},
        {"wss://app.example.test/a.png", "Only HTTPS media URLs can be cached."},
        {"file:///a.png", "Only HTTPS media URLs can be cached."},
        {"quorvalen://localhost/a.png", "Only HTTPS media URLs can be cached."},
        {"https://cdn.example.test/a.png", "Media URL host is not allowed."},
        {"https://sub.app.example.test/a.png", "Media URL host is not allowed."},
        {"https://app.example.test.evil/a.png", "Media URL host is not allowed."},
        {"https://evilapp.example.test/a.png", "Media URL host is not allowed."},
        {"https://app.example.test./a.png", "Media URL host is not allowed."},
        {"https://127.0.0.1/a.png", "Media URL host is not allowed."},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical(c.url), std::string("error: ") + c.text) << c.url;
}

TEST(MediaUrl, AddressesThatDifferOnlyInHostPortFragmentOrCredentialsShareOneUrl) {
    const std::string expected = "https://media.example.test/m/a.png?x=1";
    for (const char* url : {
             "https://media.example.test/m/a.png?x=1",
             "HTTPS://MEDIA.Example.TEST/m/a.png?x=1",
             "https://example.test/m/a.png?x=1",
             "https://app.example.test:443/m/a.png?x=1",
             "https://app.regional.test:8443/m/a.png?x=1#top",
             "https://user@app-regional.example.test/m/a.png?x=1#",
             "https://user:secret@app.example.test:1/m/a.png?x=1&token=abc",
             "https://app.%65xample.test/m/./b/../a.png?x=1",
             "https://app.example.test\\m\\a.png?x=1",
         }) {
        EXPECT_EQ(canonical(url), expected) << url;
    }
}

TEST(MediaUrl, DropsTheQueryWhenNothingOfItSurvives) {
    for (const char* url : {"https://example.test/p", "https://example.test/p?", "https://example.test/p?&&",
                            "https://example.test/p?mt=1&token=2&icp=3", "https://example.test/p?mt&token=&icp=x=y#f"}) {
        EXPECT_EQ(canonical(url), "https://media.example.test/p") << url;
    }
    EXPECT_EQ(canonical("https://example.test"), "https://media.example.test/");
}

TEST(MediaUrl, RebuildsTheQuerySortedAndReEncoded) {
    struct Case {
        const char* query;
        const char* rebuilt;
    };
    const Case cases[] = {
        {"a=2&a=1", "a=1&a=2"},
        {"b=1&a=1&b=1", "a=1&b=1&b=1"},
        {"a=0&A=0", "A=0&a=0"},
        {"a=1&=1", "=1&a=1"},
        {"ab=1&a=2", "a=2&ab=1"},
        {"flag", "flag="},
        {"s=a+b&t=a%20b", "s=a+b&t=a+b"},
        {"t=~", "t=%7E"},
        {"p=%2f", "p=%2F"},
        {"bad=%zz", "bad=%25zz"},
        {"u=%FF", "u=%EF%BF%BD"},
        {"e=%C3%A9&z=\xC3\xA9", "e=%C3%A9&z=%C3%A9"},
        {"Token=1&%74oken=2&MT=3&icp=4", "MT=3&Token=1"},
        {"k=a=b", "k=a%3Db"},
        {"k='\"<>", "k=%27%22%3C%3E"},
        {"z=*-._!", "z=*-._%21"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical(std::string("https://example.test/p?") + c.query),
                  std::string("https://media.example.test/p?") + c.rebuilt)
            << c.query;
    }
}

TEST(MediaUrl, LeavesThePathAsTheParserWroteIt) {
    EXPECT_EQ(canonical("https://example.test/a%2fb/%7e/%2e%2E/c d/\xC3\xA9"),
              "https://media.example.test/a%2fb/c%20d/%C3%A9");
}

TEST(MediaUrl, ReportsAnUnusableDownloadHost) {
    const MediaHosts broken{"bad host", {"example.test"}};
    const auto result = canonical_media_url("https://example.test/a.png", broken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not normalize media host.");
}

TEST(MediaUrl, BuiltInHostsAreTheDownloadHostAndTheFourApplicationHosts) {
    const MediaHosts hosts = built_in_media_hosts();
    EXPECT_EQ(hosts.download_host, deployment::host_main_download);
    const std::vector<std::string> expected = {
        std::string(deployment::host_main_download), std::string(deployment::host_main_entry),
        std::string(deployment::host_main_app), std::string(deployment::host_regional_app),
        std::string(deployment::host_main_app_regional)};
    EXPECT_EQ(hosts.allowed_hosts, expected);
}

}  // namespace
}  // namespace quorvalen
