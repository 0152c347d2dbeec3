#pragma once
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "game_activity/game_activity_request.hpp"
#include "game_activity/game_activity_service.hpp"
#include "harness/ipc_call.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::game_activity::testing {

using quorvalen::testing::IpcCaller;
using quorvalen::testing::TempDir;
using quorvalen::testing::TestShell;

inline std::string trusted_page() { return quorvalen::testing::remote_page_url("regional-app", "/channels/1"); }

// A test shell and calls from the trusted page in its window main. A bench managing its own
// GameActivityState opens the window once the state is managed.
struct TrustedPageShell {
    TempDir dir;
    TestShell shell{dir.path()};
    IpcCaller ipc{shell};

    void open_main() { shell.add_window("main", trusted_page()); }

    std::future<Result<InvokeReply>> start(std::string_view command, Json args = Json::object()) {
        return ipc.start("main", trusted_page(), command, std::move(args));
    }

    Result<InvokeReply> call(std::string_view command, Json args = Json::object()) {
        return ipc.call("main", trusted_page(), command, std::move(args));
    }

    Result<Json> call_json(std::string_view command, Json args = Json::object()) {
        return ipc.call_json("main", trusted_page(), command, std::move(args));
    }

    // Window main goes on to show `url`, as after a navigation the commands did not see.
    void show_in_main(std::string url) {
        std::dynamic_pointer_cast<quorvalen::testing::TestWindow>(shell.window("main"))->set_url(std::move(url));
    }
};

// A test shell whose GameActivityState reaches channels the test reads itself: no worker runs, so
// every request waits until the test takes it and answers. The shell, in the base, goes after the
// channels: their end ends every wait still open before the runtime is joined.
struct CommandBench : TrustedPageShell {
    Channel<DetectorMessage> detector = bounded_channel<DetectorMessage>(kDetectorChannelCapacity);
    Channel<PublisherMessage> publisher = bounded_channel<PublisherMessage>(kPublisherChannelCapacity);
    Channel<CatalogSyncRequest> catalog = bounded_channel<CatalogSyncRequest>(kCatalogChannelCapacity);
    std::shared_ptr<GameActivityState> state = std::make_shared<GameActivityState>(
        ChannelSender<DetectorMessage>(detector.sender), ChannelSender<PublisherMessage>(publisher.sender),
        ChannelSender<CatalogSyncRequest>(catalog.sender));

    CommandBench() {
        shell.states().manage(state);
        open_main();
        drop_own_senders();
    }

    // The state holds the only senders, so dropping a receiver or the state closes its channel.
    void drop_own_senders() {
        auto dropped_detector = std::move(detector.sender);
        auto dropped_publisher = std::move(publisher.sender);
        auto dropped_catalog = std::move(catalog.sender);
    }

    // The next message a worker would take; nothing when none comes within 10 s (a hung command).
    template <class T>
    static std::optional<T> take(ChannelReceiver<T>& receiver) {
        auto taken = receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        if (!taken) return std::nullopt;
        return std::move(*taken);
    }
    std::optional<DetectorMessage> take_request() { return take(detector.receiver); }
    std::optional<PublisherMessage> take_publisher_message() { return take(publisher.receiver); }
    std::optional<CatalogSyncRequest> take_sync_request() { return take(catalog.receiver); }

    // What is queued now, without waiting.
    std::optional<DetectorMessage> queued_request() {
        auto taken = detector.receiver.recv_until(SteadyTime::min());
        if (!taken) return std::nullopt;
        return std::move(*taken);
    }
};

// The answer once it came, within 10 s; a never-answered call fails the test instead of hanging it.
inline Result<InvokeReply> answer_of(std::future<Result<InvokeReply>>& future) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("no answer");
    return future.get();
}

inline bool answered_now(std::future<Result<InvokeReply>>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

inline Json json_of(const Result<InvokeReply>& reply) {
    if (!reply || !std::holds_alternative<Json>(*reply)) return Json("<not a JSON answer>");
    return std::get<Json>(*reply);
}

inline std::string error_of(const Result<InvokeReply>& reply) { return reply ? std::string("<answered>") : reply.error(); }
inline std::string error_of(const Result<Json>& reply) { return reply ? "<answered " + reply->dump() + ">" : reply.error(); }

}  // namespace quorvalen::game_activity::testing
