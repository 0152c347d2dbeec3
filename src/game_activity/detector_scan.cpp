#include "game_activity/detector_scan.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "game_activity/configuration.hpp"
#include "game_activity/game_identifiers.hpp"
#include "game_activity/local_game.hpp"
#include "game_activity/overlay_link.hpp"
#include "game_activity/registered_games_save.hpp"
#include "game_activity/registered_games_texts.hpp"

namespace quorvalen::game_activity {
namespace {

constexpr std::string_view kCatalogIdentityPrefix = "catalog:";

// Compares without building the identity text, so an unchanged scan allocates nothing.
bool identity_agrees(const std::string& identity, const ProcessMatch& match) {
    if (!match.fromCatalog) return identity == match.gameId;
    return identity.size() == kCatalogIdentityPrefix.size() + match.gameId.size() &&
           identity.starts_with(kCatalogIdentityPrefix) && identity.ends_with(match.gameId);
}

bool entry_agrees(const RunningGameEntry& entry, const ProcessMatch& match) {
    const InspectedProcess& process = *match.process;
    return entry.processId == process.processId && entry.creationTime == process.creationTime &&
           entry.imagePath == process.imagePath && entry.gameIdentity && identity_agrees(*entry.gameIdentity, match);
}

bool running_list_agrees(const std::vector<RunningGameEntry>& entries, const DetectorState& state) {
    ProcessCursor cursor{state.lastScan};
    std::size_t position = 0;
    while (const auto match = next_matching_process(cursor, state.catalogState.catalog, state.configuration)) {
        if (position == entries.size() || !entry_agrees(entries[position], *match)) return false;
        ++position;
    }
    return position == entries.size();
}

// True when the list changed. The detector is the list's only writer, so it reads the list
// without the lock and holds the lock only for the swap: the overlay's look-ups never wait on a
// rebuild.
bool update_running_game_list(DetectorState& state) {
    RunningGameList& list = *state.runningGames;
    if (running_list_agrees(list.entries, state)) return false;
    std::vector<RunningGameEntry> rebuilt;
    ProcessCursor cursor{state.lastScan};
    while (auto entry = next_running_game_entry(cursor, state)) rebuilt.push_back(std::move(*entry));
    {
        std::lock_guard lock(list.mutex);
        list.entries.swap(rebuilt);
    }
    return true;
}

// The shared game whose process started last; equal starts go to the greater id, a full tie to
// the later entry. Start times are compared in creationTime units, never in milliseconds.
std::optional<CurrentGame> choose_current_game(const DetectorState& state) {
    const Configuration& configuration = state.configuration;
    if (!configuration.detectionEnabled) return std::nullopt;
    const std::span<const InspectedProcess> scan = state.lastScan;
    const LocalGame* best_entry = nullptr;
    const InspectedProcess* best_process = nullptr;
    for (const LocalGame& entry : configuration.games) {
        if (!is_sharing_active(configuration, entry)) continue;
        const auto first = std::find_if(scan.begin(), scan.end(), [&](const InspectedProcess& process) {
            return process.imagePath == entry.executablePath;
        });
        if (first == scan.end() || !entry_matches_catalog(entry, state.catalogState.catalog)) continue;
        const auto after = static_cast<std::size_t>(first - scan.begin()) + 1;
        const InspectedProcess& process = latest_process_for_path(scan.subspan(after), *first, entry);
        if (best_process != nullptr) {
            const bool kept_wins = best_process->creationTime > process.creationTime ||
                                   (best_process->creationTime == process.creationTime && best_entry->id > entry.id);
            if (kept_wins) continue;
        }
        best_entry = &entry;
        best_process = &process;
    }
    if (best_entry == nullptr) return std::nullopt;
    return CurrentGame{best_entry->id, best_entry->name, best_process->startedAtMs};
}

// The publisher copies the value under the same lock after it received the message, so it never
// sees an older value than the one that caused the message.
void store_current_game(DetectorState& state, std::optional<CurrentGame> game) {
    SharedCurrentGame& cell = *state.currentGame;
    std::lock_guard lock(cell.mutex);
    if (cell.game == game) return;
    cell.game = std::move(game);
    // A full or closed channel drops the message; the next heartbeat sends the stored value.
    if (state.publisher) (void)state.publisher->try_send(PublisherMessage{PublisherMessage::PublishNow{}});
}

bool holds_path(std::span<const LocalGame> games, const std::string& path) {
    return std::any_of(games.begin(), games.end(), [&](const LocalGame& game) { return game.executablePath == path; });
}

// Entries for running catalog games whose executable the store does not hold yet, in process
// order, without taking the store past its bound. Detection being off does not matter here.
std::vector<LocalGame> new_catalog_entries(const DetectorState& state, std::span<const InspectedProcess> processes) {
    std::vector<LocalGame> added;
    const Catalog& catalog = state.catalogState.catalog;
    const auto& games = state.configuration.games;
    if (catalog.games.empty()) return added;
    for (const InspectedProcess& process : processes) {
        if (games.size() + added.size() >= kMaxRegisteredGames) break;
        if (holds_path(games, process.imagePath) || holds_path(added, process.imagePath)) continue;
        const CatalogGame* game = first_catalog_match(process.imagePath, catalog);
        if (game == nullptr) continue;
        added.push_back(LocalGame{
            .id = catalog_game_id(game->id, catalog_path_hash(state.hashKey, process.imagePath)),
            .name = game->name,
            .executableName = process.executableName,
            .source = Source::catalog,
            .shareEnabled = !state.configuration.pausedCatalogIds.contains(game->id),
            .executablePath = process.imagePath,
            .catalogId = game->id,
        });
    }
    return added;
}

// The new entries that keep the written store within its size bound, in the order they were made;
// an entry that would take it past the bound is left out, and a shorter one after it may still
// fit. The written form is compact, so each entry adds its own text and one comma.
std::vector<LocalGame> entries_that_fit(const Configuration& configuration, std::vector<LocalGame> added,
                                        bool& left_out) {
    left_out = false;
    if (added.empty()) return added;
    const auto document = encode_configuration(configuration);
    // Not UTF-8: the save refuses the whole store with its own sentence.
    if (!document) return added;
    std::size_t size = document->size();
    std::size_t count = configuration.games.size();
    std::vector<LocalGame> kept;
    std::string text;
    for (auto& entry : added) {
        text.clear();
        write_local_game(text, entry);
        const std::size_t grown = size + text.size() + (count > 0 ? 1 : 0);
        if (grown > kMaxRegisteredGamesBytes) {
            left_out = true;
            continue;
        }
        size = grown;
        ++count;
        kept.push_back(std::move(entry));
    }
    return kept;
}

// The store takes the new entries only once they are on disk; after a failed save the next scan
// finds the same processes unregistered and tries again. Entries left out for the size bound keep
// the storage-full warning up; the first scan that leaves nothing out ends it.
void save_new_entries(DetectorState& state, std::vector<LocalGame> added) {
    bool left_out = false;
    auto kept = entries_that_fit(state.configuration, std::move(added), left_out);
    if (!kept.empty()) {
        Configuration grown = state.configuration;
        grown.games.insert(grown.games.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        if (const auto saved = save_registered_games(state.registeredGamesPath, grown); !saved) {
            state.saveError = saved.error();
            return;
        }
        state.configuration = std::move(grown);
        state.saveError.reset();
    }
    if (left_out) {
        state.saveError = kStorageFullText;
    } else if (state.saveError == kStorageFullText) {
        state.saveError.reset();
    }
}

}  // namespace

std::string running_game_identity(const ProcessMatch& match) {
    if (!match.fromCatalog) return std::string(match.gameId);
    std::string identity(kCatalogIdentityPrefix);
    identity += match.gameId;
    return identity;
}

std::optional<RunningGameEntry> next_running_game_entry(ProcessCursor& cursor, const DetectorState& state) {
    const auto match = next_matching_process(cursor, state.catalogState.catalog, state.configuration);
    if (!match) return std::nullopt;
    const InspectedProcess& process = *match->process;
    return RunningGameEntry{process.imagePath, process.executableName, process.creationTime, process.startedAtMs,
                            process.processId, std::make_shared<const std::string>(running_game_identity(*match))};
}

Status scan_running_games(DetectorState& state) {
    if (state.startError) return fail(*state.startError);
    auto listed = state.processes ? state.processes->list_running_applications_until(state.stopFlag->raised)
                                  : Result<std::vector<InspectedProcess>>(fail(kRunningApplicationsErrorText));
    // A listing cut short by the stop is not what runs: the service is ending, and nothing changes.
    if (state.stopFlag->raised.load()) return {};
    if (!listed) {
        state.scanError = listed.error();
        state.lastScan.clear();
        apply_running_games(state);
        return fail(std::move(listed.error()));
    }
    std::vector<InspectedProcess> processes = std::move(*listed);
    sort_process_list(processes);
    state.scanError.reset();
    auto added = new_catalog_entries(state, processes);
    state.lastScan = std::move(processes);
    save_new_entries(state, std::move(added));
    apply_running_games(state);
    return {};
}

void apply_running_games(DetectorState& state) {
    // The list's lock is released here, before the overlay and the current game are touched.
    const bool list_changed = update_running_game_list(state);
    if (list_changed && state.app != nullptr) notify_overlay_of_running_games(*state.app);
    store_current_game(state, choose_current_game(state));
}

}  // namespace quorvalen::game_activity
