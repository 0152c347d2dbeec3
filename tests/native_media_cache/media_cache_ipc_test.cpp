// The five commands called as pages call them: through the access check and the dispatcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "app/media_cache_commands.hpp"
#include "config/deployment_settings.hpp"
#include "native_media_cache/media_owner_lock.hpp"
#include "harness/ipc_call.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/file_descriptor.hpp"
#include "support/sha256.hpp"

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
    fs::path owner_folder() const { return cache_root() / sha256_hex("user 1").substr(0, 32); }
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
    // The body file streams to the page; nothing of it is read into memory here.
    auto bytes = call("native_media_cache_read", args);
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_TRUE(std::holds_alternative<StreamedFile>(*bytes));
    EXPECT_EQ(testing::reply_bytes(bytes), std::string("a\0b\xFFz", 5));

    auto info = ipc.call_json("main", app_page, "native_media_cache_info", Json{{"ownerId", "user 1"}});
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

TEST_F(MediaCacheIpc, CallsRunOneAtATimeInCallOrderAndNeverHoldTheCallingThread) {
    ASSERT_TRUE(call("native_media_cache_store", RawBytes{"older"}, kStoreHeaders));
    // Another program holds the owner's lock: the next store waits for it on the worker.
    FileDescriptor other(::open(owner_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    auto headers = kStoreHeaders;
    headers["x-quorvalen-expected-size"] = "9";
    auto stored = ipc.start("main", app_page, "native_media_cache_store", RawBytes{"new bytes"}, headers);
    const Json args = {{"url", kMediaUrl}, {"ownerId", "user 1"}};
    auto read = ipc.start("main", app_page, "native_media_cache_read", args);
    auto info = ipc.start("main", app_page, "native_media_cache_info", Json{{"ownerId", "user 1"}});
    // Dispatched and waiting, the read and info behind the store.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(info.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);

    auto entry = stored.get();
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(std::get<Json>(*entry)["size"], 9);
    EXPECT_EQ(testing::reply_bytes(read.get()), std::string("new bytes"));
    auto counted = info.get();
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(std::get<Json>(*counted)["bytes"], 9);
}

TEST_F(MediaCacheIpc, TheExitStopsTheWorkerWithoutWaitingOutALock) {
    ASSERT_TRUE(call("native_media_cache_store", RawBytes{"older"}, kStoreHeaders));
    FileDescriptor other(::open(owner_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    auto headers = kStoreHeaders;
    headers.erase("x-quorvalen-expected-size");
    auto waiting = ipc.start("main", app_page, "native_media_cache_store", RawBytes{"new"}, headers);
    auto queued = ipc.start("main", app_page, "native_media_cache_info", Json{{"ownerId", "user 1"}});

    // A store waiting for the lock sees the stop at its next look, so the worker ends within its
    // bound (and is joined); one that had not started yet is refused like the info behind it.
    ASSERT_TRUE(shell.state<MediaCacheWorker>());
    EXPECT_TRUE(shell.state<MediaCacheWorker>()->commands.stop(kMediaCacheStopBound));
    const auto store_answer = waiting.get();
    ASSERT_FALSE(store_answer);
    EXPECT_TRUE(store_answer.error() == kOwnerLockStoppedText || store_answer.error() == "The application is shutting down.")
        << store_answer.error();
    EXPECT_EQ(queued.get(), fail("The application is shutting down."));
    EXPECT_EQ(call("native_media_cache_info", Json{{"ownerId", "user 1"}}), fail("The application is shutting down."));
    EXPECT_EQ(ipc.deliveries(), 4u);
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
