#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/scripted_process_source.hpp"
#include "game_activity/detector_scan.hpp"
#include "game_activity/overlay_link.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::game_activity::testing {

using quorvalen::testing::ScriptedProcessSource;
using quorvalen::testing::scripted_process;
using quorvalen::testing::TempDir;
using quorvalen::testing::TestShell;

// An overlay that counts what the detector asked of it.
struct CountingOverlay final : OverlayLink {
    std::atomic<int> hides{0};
    std::atomic<int> posts{0};
    bool post_succeeds = true;
    void hide_overlay() override { ++hides; }
    bool post_wake() override {
        ++posts;
        return post_succeeds;
    }
};

// A detector over a scripted process table, with a catalog of two games whose suffixes overlap,
// a store file in a temp folder and a publisher channel the test reads.
struct DetectorFixture {
    TempDir folder;
    TestShell shell{folder.path()};
    std::shared_ptr<ScriptedProcessSource> source = std::make_shared<ScriptedProcessSource>();
    Channel<PublisherMessage> publisher = bounded_channel<PublisherMessage>(kPublisherChannelCapacity);
    DetectorState state;

    DetectorFixture() {
        state.processes = source;
        state.registeredGamesPath = folder.path() / "registered-games-v1.json";
        state.catalogState.source = "bundled";
        state.catalogState.revision = "r1";
        state.catalogState.catalog = Catalog{1, "r1",
                                             {{"alpha", "Alpha", {"\\alpha\\alpha.exe", "\\shared\\game.exe"}, {}, {}},
                                              {"beta", "Beta", {"\\beta\\beta.exe", "\\shared\\game.exe"}, {}, {}}}};
        state.hashKey = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
        state.publisher = publisher.sender;
        state.app = &shell;
    }

    // The PublishNow messages queued since the last call.
    std::size_t take_publishes() {
        std::size_t count = 0;
        while (publisher.receiver.recv_until(SteadyTime::min())) ++count;
        return count;
    }

    // (identity, processId) of each running-game entry, in list order.
    std::vector<std::pair<std::string, std::uint32_t>> running() const {
        std::lock_guard lock(state.runningGames->mutex);
        std::vector<std::pair<std::string, std::uint32_t>> found;
        for (const auto& entry : state.runningGames->entries) found.emplace_back(*entry.gameIdentity, entry.processId);
        return found;
    }

    std::optional<CurrentGame> current() const { return copy_current_game(*state.currentGame); }

    static LocalGame manual(std::string id, std::string path) {
        const auto cut = path.find_last_of('/');
        return {std::move(id), "Mine", path.substr(cut + 1), Source::manual, true, path, std::nullopt};
    }
    static LocalGame catalog_entry(std::string id, std::string catalog_id, std::string path) {
        const auto cut = path.find_last_of('/');
        return {std::move(id), "Listed", path.substr(cut + 1), Source::catalog, true, path, std::move(catalog_id)};
    }
};

}  // namespace quorvalen::game_activity::testing
