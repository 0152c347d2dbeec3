#include "game_activity/registry_requests.hpp"

#include <algorithm>
#include <functional>

#include "game_activity/catalog_cache.hpp"
#include "game_activity/detector_scan.hpp"
#include "game_activity/detector_snapshot.hpp"
#include "game_activity/game_identifiers.hpp"
#include "game_activity/registered_games_edits.hpp"
#include "game_activity/registered_games_save.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "game_activity/running_applications.hpp"
#include "game_activity/worker_texts.hpp"

namespace quorvalen::game_activity {
namespace {

using Request = GameActivityRequest;

// What a request that succeeded answers with, built once the snapshot step has run.
enum class Answer { NativeSnapshot, RunningApplications };
using Outcome = Result<Answer>;

Outcome scan(DetectorState& state) {
    if (auto scanned = scan_running_games(state); !scanned) return fail(scanned.error());
    return Answer::NativeSnapshot;
}

// The frame of the five changing kinds: scan, change a copy, save it, and only then adopt it.
Outcome change_registered_games(DetectorState& state, const std::function<Status(Configuration&)>& change) {
    if (auto scanned = scan(state); !scanned) return scanned;
    Configuration copy = state.configuration;
    if (auto changed = change(copy); !changed) return fail(changed.error());
    if (auto saved = save_registered_games(state.registeredGamesPath, copy); !saved) return fail(saved.error());
    state.configuration = std::move(copy);
    state.saveError.reset();
    apply_running_games(state);
    return Answer::NativeSnapshot;
}

LocalGame* find_game(Configuration& configuration, std::string_view id) {
    const auto found = std::ranges::find_if(configuration.games, [&](const LocalGame& game) { return game.id == id; });
    return found == configuration.games.end() ? nullptr : &*found;
}

// The first listed process with this id whose key is the page's, byte for byte.
const InspectedProcess* find_process_by_key(const DetectorState& state, std::uint32_t process_id,
                                            std::string_view process_key) {
    for (const auto& process : state.lastScan) {
        if (process.processId == process_id && make_process_key(state.hashKey, process) == process_key) return &process;
    }
    return nullptr;
}

Outcome serve(DetectorState& state, Request::Snapshot&) { return scan(state); }

Outcome serve(DetectorState& state, Request::Running&) {
    if (auto scanned = scan(state); !scanned) return scanned;
    return Answer::RunningApplications;
}

Outcome serve(DetectorState& state, Request::SetDetection& request) {
    // Written even when the value is already in force.
    return change_registered_games(state, [&](Configuration& copy) -> Status {
        copy.detectionEnabled = request.enabled;
        return {};
    });
}

Outcome serve(DetectorState& state, Request::Register& request) {
    return change_registered_games(state, [&](Configuration& copy) -> Status {
        auto name = validate_game_name(request.name);
        if (!name) return fail(name.error());
        const auto* listed = find_process_by_key(state, request.processId, request.processKey);
        if (!listed) return fail(kProcessExitedOrChangedText);
        const auto fresh = state.processes->inspect_process(request.processId);
        if (!fresh) return fail(kProcessInaccessibleText);
        if (fresh->creationTime != listed->creationTime || fresh->imagePath != listed->imagePath) {
            return fail(kProcessChangedText);
        }
        return add_manual_game(copy, std::move(*name), *fresh);
    });
}

Outcome serve(DetectorState& state, Request::Update& request) {
    return change_registered_games(state, [&](Configuration& copy) -> Status {
        auto name = validate_game_name(request.name);
        if (!name) return fail(name.error());
        auto* game = find_game(copy, request.gameId);
        if (!game) return fail(kNoLongerExistsText);
        game->name = std::move(*name);
        game->shareEnabled = request.shareEnabled;
        if (game->catalogId) set_catalog_sharing(copy, std::string(*game->catalogId), request.shareEnabled);
        return {};
    });
}

Outcome serve(DetectorState& state, Request::Remove& request) {
    return change_registered_games(
        state, [&](Configuration& copy) { return remove_registered_game(copy.games, request.gameId); });
}

Outcome serve(DetectorState& state, Request::SetCatalogSharing& request) {
    return change_registered_games(state, [&](Configuration& copy) -> Status {
        const auto& games = state.catalogState.catalog.games;
        // A paused game that left the catalog can still be resumed.
        const bool in_catalog =
            std::ranges::any_of(games, [&](const CatalogGame& game) { return game.id == request.catalogId; });
        if (!in_catalog && !copy.pausedCatalogIds.contains(request.catalogId)) return fail(kCatalogGameGoneText);
        set_catalog_sharing(copy, request.catalogId, request.shareEnabled);
        return {};
    });
}

// The catalog cache lives beside the Registered Games file.
Result<std::filesystem::path> catalog_folder(const DetectorState& state) {
    if (!state.registeredGamesPath.has_parent_path()) return fail(kCatalogStorageUnavailableText);
    return state.registeredGamesPath.parent_path();
}

Outcome serve(DetectorState& state, Request::ServerCatalog& request) {
    // A catalog the page pushed after this download began wins.
    if (request.generation != state.catalogGeneration->value.load()) return fail(kCatalogSupersededText);
    if (request.failed) {
        state.catalogState.error = request.text;
        return fail(std::move(request.text));
    }
    const auto folder = catalog_folder(state);
    if (!folder) return fail(folder.error());
    if (auto saved = save_catalog_cache(state.catalogState, request.text, *folder); !saved) return fail(saved.error());
    return scan(state);
}

Outcome serve(DetectorState& state, Request::ApplyCatalog& request) {
    const auto folder = catalog_folder(state);
    if (!folder) return fail(folder.error());
    if (auto saved = save_catalog_cache(state.catalogState, request.catalogJson, *folder); !saved) {
        return fail(saved.error());
    }
    // Only once saved: a download under way is refused from now on.
    state.catalogGeneration->value.fetch_add(1);
    return scan(state);
}

Outcome serve(DetectorState& state, Request::SetRunningWatch& request) {
    auto& cell = state.watchCell->value;
    std::uint64_t seen = cell.load();
    const std::uint64_t wanted = request.generation | (request.enabled ? kRunningWatchBit : 0);
    // A generation step of the page side between the load and the swap makes the swap fail, and
    // the request is then refused.
    do {
        if ((seen & ~kRunningWatchBit) != request.generation) return fail(kRunningViewClosedText);
    } while (!cell.compare_exchange_weak(seen, wanted));
    if (request.enabled) return scan(state);
    return Answer::NativeSnapshot;
}

nlohmann::json running_applications_reply(const DetectorState& state) {
    auto processes = nlohmann::json::array();
    for (const auto& item : build_running_applications(state.hashKey, state.lastScan)) {
        processes.push_back(running_application_view(item));
    }
    return nlohmann::json{{"processes", std::move(processes)}};
}

}  // namespace

GameActivityReply handle_registry_request(DetectorState& state, GameActivityRequest request) {
    const auto outcome = std::visit([&](auto& kind) { return serve(state, kind); }, request.kind);
    build_detector_snapshot(state);
    if (!outcome) return fail(outcome.error());
    if (*outcome == Answer::RunningApplications) return running_applications_reply(state);
    return nlohmann::json(build_native_snapshot(state));
}

}  // namespace quorvalen::game_activity
