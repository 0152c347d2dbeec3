#include "shell/ipc/access_authority.hpp"

#include <gtest/gtest.h>

#include "shell/ipc/invoke_route.hpp"
#include "shell/ipc/page_origin.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

TEST(PageOrigin, AppOriginPages) {
    for (const char* own : {"quorvalen://localhost/index.html", "quorvalen://localhost/voice-overlay/voice-overlay.html?x#y",
                            "QUORVALEN://localhost/index.html", "quorvalen://localhost", "quorvalen://localhost/"}) {
        EXPECT_TRUE(read_calling_page(own).app_origin) << own;
    }
    for (const char* other : {"quorvalen://localhost:1/", "quorvalen://localhost.evil/", "quorvalen://user@localhost/",
                              "quorvalen://LOCALHOST/", "https://localhost/", "quorvalen://other/", "",
                              "xquorvalen://localhost/", "quorvalen:localhost/index.html", "about:blank"}) {
        EXPECT_FALSE(read_calling_page(other).app_origin) << other;
    }
}

TEST(PageOrigin, TheLastPageReadIsReadAgainWhenTheUrlChanges) {
    LastCallingPage last;
    for (const char* url : {"", "quorvalen://localhost/index.html", "quorvalen://localhost/index.html",
                            "https://app.example/channels", "quorvalen://localhost:1/index.html", "",
                            "quorvalen://localhost/index.html"}) {
        const CallingPage& page = last.read(url);
        EXPECT_EQ(page.url, read_calling_page(url).url) << url;
        EXPECT_EQ(page.app_origin, read_calling_page(url).app_origin) << url;
    }
}

TEST(PageOrigin, RemotePatterns) {
    const auto pattern = compile_remote_pattern("https://app.example/*");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->host, "app.example");
    EXPECT_EQ(compile_remote_pattern("https://app.example/")->host, "app.example");
    EXPECT_EQ(compile_remote_pattern("https://app.example")->host, "app.example");
    EXPECT_EQ(compile_remote_pattern("https://App.EXAMPLE/*")->host, "app.example");
    EXPECT_EQ(compile_remote_pattern("https://app.example:443/*")->host, "app.example");
    for (const char* bad : {"http://app.example/*", "https://app.example/x/*", "https:///*", "https://app.example:8443/*",
                            "https://*.example/*", "https://u@app.example/*", "https://app.example/*?q",
                            "https://app.example/*#f", "app.example/*", ""}) {
        EXPECT_FALSE(compile_remote_pattern(bad)) << bad;
    }
    struct Case {
        const char* url;
        bool matches;
    };
    for (const auto& [url, matches] : std::initializer_list<Case>{
             {"https://app.example/", true},
             {"https://app.example/a/b?c=d#e", true},
             {"https://app.example", true},
             {"https://APP.Example/x", true},
             {"https://app.example:443/", true},
             {"HTTPS://app.example/", true},
             {"https://user:pw@app.example/", true},
             {"https:\\app.example\\x", true},
             {"http://app.example/", false},
             {"http://app.example:443/", false},
             {"https://app.example:8443/", false},
             {"https://app.example./", false},
             {"https://app.example.evil/", false},
             {"https://x.app.example/", false},
             {"https://app.example@evil.example/", false},
             {"wss://app.example/", false},
             {"https://app.exam%70le/", true},
             {"https://app .example/", false},
             {"not a url", false},
         }) {
        EXPECT_EQ(page_matches_remote_pattern(*pattern, read_calling_page(url)), matches) << url;
    }
}

TEST(AccessAuthority, LabelsAreGlobs) {
    EXPECT_TRUE(label_matches("main", "main"));
    EXPECT_FALSE(label_matches("main", "main2"));
    EXPECT_FALSE(label_matches("main", "Main"));
    EXPECT_TRUE(label_matches("voice-*", "voice-overlay"));
    EXPECT_TRUE(label_matches("**", "any/thing"));
    EXPECT_TRUE(label_matches("w[0-9]", "w7"));
    EXPECT_FALSE(label_matches("w[0-9]", "wx"));
    EXPECT_FALSE(label_matches("*", std::string_view("a\0b", 3)));
}

struct Small : ::testing::Test {
    AccessTable table() {
        AccessTable t;
        auto remote = std::make_shared<const RemoteUrlPattern>(*compile_remote_pattern("https://app.example/*"));
        CommandAccessEntry from_remote;
        from_remote.context = {CallerContext::Kind::Remote, remote};
        from_remote.windows = {"main"};
        t.allowed["remote_only"].push_back(std::move(from_remote));
        t.allowed["local_only"] = {{.windows = {"main"}}};
        t.allowed["by_webview"] = {{.windows = {}, .webviews = {"overlay-*"}}};
        t.allowed["denied_too"] = {{.windows = {"main"}}};
        t.denied["denied_too"] = {{.windows = {"main"}}};
        return t;
    }
    AccessAuthority authority{{}, table()};
    testing::TempDir dir;
    testing::TestShell shell{dir.path()};

    Result<InvokeReply> route(const std::string& command, const std::string& window, const std::string& url,
                              InvokeHandlers handlers = {}) {
        std::optional<Result<InvokeReply>> answer;
        route_invocation(shell, authority, handlers,
                         {.command = command,
                          .caller = {window, url},
                          .responder = std::make_shared<Responder>([&](Result<InvokeReply> r) { answer = r; })});
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(fail("unanswered"));
    }
};

TEST_F(Small, Decisions) {
    const std::string local = "quorvalen://localhost/index.html";
    const std::string remote = "https://app.example/x";
    EXPECT_EQ(route("remote_only", "main", remote).error(), "Command remote_only not found");
    EXPECT_EQ(route("remote_only", "main", local).error(), "Command remote_only not allowed by ACL");
    EXPECT_EQ(route("remote_only", "other", remote).error(), "Command remote_only not allowed by ACL");
    EXPECT_EQ(route("local_only", "main", local).error(), "Command local_only not found");
    EXPECT_EQ(route("local_only", "main", remote).error(), "Command local_only not allowed by ACL");
    EXPECT_EQ(route("by_webview", "overlay-1", local).error(), "Command by_webview not found");
    EXPECT_EQ(route("by_webview", "main", local).error(), "Command by_webview not allowed by ACL");
    EXPECT_EQ(route("denied_too", "main", local).error(), "Command denied_too not allowed by ACL");
    EXPECT_EQ(route("unlisted", "main", local).error(), "Command unlisted not allowed by ACL");
    EXPECT_EQ(authority.resolve("remote_only", "main", "main", read_calling_page(remote)).size(), 1u);
}

TEST_F(Small, HandlersTakeOrDecline) {
    const std::string local = "quorvalen://localhost/index.html";
    int own = 0;
    InvokeHandlers handlers{.plugins = {},
                            .commands = [&](Shell&, Invocation& invocation) {
                                ++own;
                                invocation.responder->resolve(Json(true));
                                return true;
                            }};
    EXPECT_EQ(std::get<Json>(*route("local_only", "main", local, handlers)), Json(true));
    EXPECT_EQ(own, 1);
    // A call no one routes is never left pending.
    Invocation without_responder{.command = "local_only", .caller = {"main", local}};
    route_invocation(shell, authority, handlers, std::move(without_responder));
    EXPECT_EQ(own, 1);
}

}  // namespace
}  // namespace quorvalen
