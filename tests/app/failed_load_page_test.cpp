#include "app/failed_load_page.hpp"

#include <gtest/gtest.h>

#include "app/window_events.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/form_urlencoded.hpp"
#include "support/url.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;
using Ops = std::vector<std::string>;

PageLoad failed(std::string url, std::string reason, bool cancelled = false) {
    return PageLoad{std::move(url), PageLoadPhase::Failed, std::move(reason), cancelled};
}

TEST(FailedLoadPage, CarriesTheAddressAndTheReasonInItsQuery) {
    const auto page = failed_load_page_url(
        failed("https://app.quorvalen-regional.example/?client=desktop&a=1#x",
               R"(Error resolving "app.quorvalen-regional.example": Name or service not known)"));
    ASSERT_TRUE(page);
    const auto url = parse_url(*page);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "quorvalen");
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->path, "/load-failed.html");
    EXPECT_EQ(parse_form_urlencoded(url->query.value_or("")),
              (std::vector<FormPair>{
                  {"url", "https://app.quorvalen-regional.example/?client=desktop&a=1#x"},
                  {"reason", R"(Error resolving "app.quorvalen-regional.example": Name or service not known)"}}));
}

TEST(FailedLoadPage, OnlyForRemotePagesThatReallyFailed) {
    const struct {
        PageLoad load;
        bool shown;
    } cases[] = {
        {failed("http://app.quorvalen.example/", "Could not connect: Connection refused"), true},
        {failed("https://app.quorvalen.example/", "Unacceptable TLS certificate"), true},
        {failed("https://app.quorvalen.example/", "Load request cancelled", true), false},
        {failed("quorvalen://localhost/missing.html", "Not found"), false},
        {failed("about:blank", "failed"), false},
        {failed("javascript:alert(1)", "failed"), false},
        {failed("not a url", "failed"), false},
        {PageLoad{"https://app.quorvalen.example/", PageLoadPhase::Started}, false},
        {PageLoad{"https://app.quorvalen.example/", PageLoadPhase::Finished}, false},
    };
    for (const auto& [load, shown] : cases) {
        EXPECT_EQ(failed_load_page_url(load).has_value(), shown) << load.url << " " << load.failure;
    }
}

TEST(FailedLoadPage, WindowMainGoesThereAndNoOtherWindowDoes) {
    TempDir dir;
    TestShell app(dir.path());
    const auto main = app.add_window("main", "quorvalen://localhost/index.html");
    const auto overlay = app.add_window("voice-overlay", "quorvalen://localhost/voice-overlay.html");
    const auto load = failed("https://app.quorvalen-regional.example/", "Connection refused");

    on_main_page_load(app, "voice-overlay", load);
    EXPECT_TRUE(main->operations().empty());
    EXPECT_TRUE(overlay->operations().empty());

    on_main_page_load(app, "main", failed("https://app.quorvalen-regional.example/", "cancelled", true));
    EXPECT_TRUE(main->operations().empty());

    on_main_page_load(app, "main", load);
    EXPECT_EQ(main->operations(), (Ops{"navigate " + *failed_load_page_url(load)}));
}

}  // namespace
}  // namespace quorvalen
