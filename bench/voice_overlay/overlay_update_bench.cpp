// voice_overlay_update with 256 participants, each with the largest PNG avatar data URL the
// 32,768-byte bound admits (32,766 bytes: base64 comes in groups of four), run as the dispatcher
// hands it to the runtime's in-order thread, on the test shell: argument decoding, caller and
// producer checks, participant validation, the renderer's text and the store, with a placement
// that does nothing. Against nlohmann-json's plain parse of the same argument bytes in the same
// run. None of it runs on the UI thread, which only places the overlay and sends the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "app/voice_overlay_commands.hpp"
#include "collected_times.hpp"
#include "game_activity/trusted_main_application.hpp"
#include "shell/ipc/ipc_protocol.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/base64.hpp"
#include "voice_overlay/overlay_commands.hpp"
#include "voice_overlay/overlay_store.hpp"
#include "voice_overlay/participant_checks.hpp"

namespace {

using namespace quorvalen;

// Runs every hand-over at once, as on the UI thread, and places nothing.
class NoPlacementPort final : public OverlayPort {
public:
    bool run_on_ui_thread(std::function<void()> work) override {
        work();
        return true;
    }
    bool queue_on_ui_thread(std::function<void()> work) override {
        work();
        return true;
    }
    void hide_window() override {}
    bool post_to_events_thread(EventsQueue&, EventsMessage) override { return true; }
    void show_overlay(OverlayNativeState&) override {}
};

std::string avatar(int index) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    const std::size_t decoded = (kMaxAvatarDataUrlBytes - 22) / 4 * 3;
    while (bytes.size() < decoded) bytes.push_back(static_cast<char>((bytes.size() * 131 + index) & 0xff));
    return "data:image/png;base64," + encode_base64(bytes);
}

const std::string& argument_bytes() {
    static const std::string text = [] {
        Json participants = Json::array();
        for (int i = 0; i < 256; ++i) {
            participants.push_back({{"id", "user-" + std::to_string(i)},
                                    {"name", "Participant " + std::to_string(i)},
                                    {"avatar", avatar(i)},
                                    {"speaking", i % 3 == 0},
                                    {"muted", false},
                                    {"deafened", false}});
        }
        const auto url = participants[0]["avatar"].get<std::string>();
        if (url.size() != kMaxAvatarDataUrlBytes - 2 || !is_valid_avatar_data_url(url)) std::abort();
        return Json{{"snapshot", {{"lease", 1}, {"revision", 1}, {"connected", true}, {"participants", participants}}}}
            .dump();
    }();
    return text;
}

void DispatchUpdate(benchmark::State& bench) {
    testing::TempDir scratch;
    testing::TestShell shell(scratch.path());
    const std::string page = "https://" + std::string(game_activity::primary_application_host()) + "/";
    shell.add_window("main", page);
    auto overlay = open_overlay_store(shell, std::make_shared<NoPlacementPort>(),
                                      [](const auto&) -> Result<std::thread> { return std::thread(); });
    manage_voice_overlay(shell, overlay);
    const auto lease = voice_overlay_begin(shell.window("main").get(), *overlay, "bench-call");
    if (!lease || (*lease)["lease"] != 1) std::abort();

    Invocation invocation{.command = "voice_overlay_update", .caller = {"main", page}};
    invocation.payload = *read_ipc_body("application/json", argument_bytes());
    Json& snapshot = std::get<Json>(invocation.payload)["snapshot"];
    std::uint64_t revision = 0;
    bool failed = false;
    for (auto _ : bench) {
        // A new revision each time, and one participant who starts or stops speaking, so every
        // update is stored.
        snapshot["revision"] = ++revision;
        snapshot["participants"][1]["speaking"] = revision % 2 == 0;
        invocation.responder = std::make_shared<Responder>([&failed](Result<InvokeReply> reply) {
            if (!reply) failed = true;
        });
        run_voice_overlay_update(shell, invocation);
        invocation.responder.reset();
    }
    if (failed) bench.SkipWithError("an update was refused");
}

void NlohmannPlainParse(benchmark::State& bench) {
    for (auto _ : bench) {
        auto value = nlohmann::json::parse(argument_bytes());
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(DispatchUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannPlainParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto times = quorvalen::bench::run_and_collect_times(argc, argv);
    const double ours = times["DispatchUpdate"], baseline = times["NlohmannPlainParse"];
    std::printf("argument bytes: %zu\n", argument_bytes().size());
    if (baseline > 0) {
        std::printf("one update, off the UI thread: %.3f ms; ratio (update / plain parse): %.3f\n", ours,
                    ours / baseline);
    }
    return 0;
}
