// The five commands called as pages call them: through the access check and the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/deployment_settings.hpp"
#include "harness/ipc_call.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::IpcCaller;

const std::string kMediaUrl = "https://" + std::string(deployment::host_main_app) + "/media/clip.webm?token=abc";
const std::string kCanonicalUrl = "https://" + std::string(deployment::host_main_download) + "/media/clip.webm";

const std::map<std::string, std::string> kStoreHeaders = {
    {"x-quorvalen-media-url", kMediaUrl},
    {"x-quorvalen-owner-id", "user%201"},
    {"x-quorvalen-content-type", "video%2Fwebm"},
    {"x-quorvalen-expected-size", "5"},
};

const char* const kCommands[] = {"native_media_cache_store", "native_media_cache_lookup", "native_media_cache_read",
                                 "native_media_cache_remove", "native_media_cache_info"};

struct MediaCacheIpc : ::testing::Test {
    testing::TempDir dir;
    testing::TestShell shell{dir.path()};
    IpcCaller ipc{shell};
    const std::string app_page = testing::remote_page_url("regional-app", "/channels/1");

    Result<InvokeReply> call(std::string_view command, InvokePayload payload,
                             std::map<std::string, std::string> headers = {}) {
        return ipc.call("main", app_page, command, std::move(payload), std::move(headers));
    }
    fs::path cache_root() const { return *shell.paths().app_local_data_dir() / "media-cache-v1"; }
};

TEST_F(MediaCacheIpc, StoreLookupReadInfoRemoveFromTheServicePage) {
    auto stored = call("native_media_cache_store", RawBytes{std::string("a\0b\xFFz", 5)}, kStoreHeaders);
    ASSERT_TRUE(stored) << stored.error();
    const Json& entry = std::get<Json>(*stored);
    EXPECT_EQ(entry["canonicalUrl"], kCanonicalUrl);
    EXPECT_EQ(entry["contentType"], "video/webm");
    EXPECT_EQ(entry["size"], 5);
    // Members in the record's order.
    EXPECT_EQ(entry.dump().substr(0, 16), R"({"canonicalUrl":)");

    const Json args = {{"url", kMediaUrl}, {"ownerId", "user 1"}, {"expectedSize", nullptr}};
    EXPECT_EQ(ipc.call_json("main", app_page, "native_media_cache_lookup", args), entry);
    auto bytes = call("native_media_cache_read", args);
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_TRUE(std::holds_alternative<RawBytes>(*bytes));
    EXPECT_EQ(std::get<RawBytes>(*bytes).bytes, std::string("a\0b\xFFz", 5));

    auto info = ipc.call_json("main", app_page, "native_media_cache_info", {{"ownerId", "user 1"}});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["entries"], 1);
    EXPECT_EQ((*info)["bytes"], 5);

    const Json off_by_one = {{"url", kMediaUrl}, {"ownerId", "user 1"}, {"expectedSize", 6u}};
    EXPECT_EQ(ipc.call_json("main", app_page, "native_media_cache_lookup", off_by_one), Json(nullptr));
    EXPECT_EQ(call("native_media_cache_read", off_by_one), fail("NATIVE_MEDIA_CACHE_MISS"));

    const Json target = {{"url", kMediaUrl}, {"ownerId", "user 1"}};
    EXPECT_EQ(ipc.call_json("main", app_page, "native_media_cache_remove", target), Json(true));
    EXPECT_EQ(ipc.call_json("main", app_page, "native_media_cache_remove", target), Json(false));
    EXPECT_EQ(ipc.call_json("main", app_page, "native_media_cache_lookup", args), Json(nullptr));
    EXPECT_EQ(ipc.deliveries(), 9u);
}

TEST_F(MediaCacheIpc, ArgumentsAreCheckedBeforeTheBody) {
    auto missing = ipc.call_json("main", app_page, "native_media_cache_lookup", {{"ownerId", "o"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("`url`"), std::string::npos) << missing.error();
    auto mistyped = ipc.call_json("main", app_page, "native_media_cache_read",
                                  {{"url", kMediaUrl}, {"ownerId", "o"}, {"expectedSize", -1}});
    ASSERT_FALSE(mistyped);
    EXPECT_NE(mistyped.error().find("`expectedSize`"), std::string::npos) << mistyped.error();
    EXPECT_EQ(call("native_media_cache_store", Json::object(), kStoreHeaders),
              fail("Native media cache store requires a raw byte payload."));
    EXPECT_FALSE(fs::exists(cache_root()));
}

TEST_F(MediaCacheIpc, StartPageAndOverlayPageAreRefused) {
    const Json args = {{"url", kMediaUrl}, {"ownerId", "o"}};
    const std::pair<std::string, std::string> pages[] = {
        {"main", testing::start_page_url()},
        {"voice-overlay", testing::overlay_page_url()},
        // The service's host in the overlay window is no grant either.
        {"voice-overlay", app_page},
    };
    for (const auto& [window, url] : pages) {
        for (const char* command : kCommands) {
            const bool store = std::string_view(command) == "native_media_cache_store";
            auto answer = ipc.call(window, url, command, store ? InvokePayload(RawBytes{"bytes"}) : InvokePayload(args),
                                   store ? kStoreHeaders : std::map<std::string, std::string>{});
            ASSERT_FALSE(answer) << window << " " << url << " " << command;
            EXPECT_EQ(answer.error(), "Command " + std::string(command) + " not allowed by ACL");
        }
    }
    EXPECT_FALSE(fs::exists(cache_root()));
}

}  // namespace
}  // namespace quorvalen
