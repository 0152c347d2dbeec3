#include "game_activity/detector_fingerprint.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "game_activity/running_process_matching.hpp"

namespace quorvalen::game_activity {
namespace {

// The encodings of the fingerprint's message. A text ends in 0xFF, a byte that UTF-8 never holds,
// so neighbouring texts cannot run into each other.
class FingerprintWriter {
public:
    explicit FingerprintWriter(SipHasher& hasher) : hasher_(hasher) {}

    void text(std::string_view value) {
        hasher_.update(value);
        hasher_.update_byte(0xFF);
    }
    void flag(bool value) { hasher_.update_byte(value ? 1 : 0); }
    void count(std::uint64_t value) { hasher_.update_le(value, 8); }
    void u32(std::uint32_t value) { hasher_.update_le(value, 4); }
    void u64(std::uint64_t value) { hasher_.update_le(value, 8); }
    // A presence mark (8 bytes: 0 absent, 1 present), then the value when present.
    void optional_text(const std::optional<std::string>& value) {
        count(value ? 1 : 0);
        if (value) text(*value);
    }
    void optional_u64(const std::optional<std::uint64_t>& value) {
        count(value ? 1 : 0);
        if (value) u64(*value);
    }

private:
    SipHasher& hasher_;
};

constexpr int kCompressionRounds = 1;
constexpr int kFinalizationRounds = 3;

void hash_registered_games(const DetectorState& state, FingerprintWriter& out) {
    const Configuration& configuration = state.configuration;
    for (const LocalGame& entry : configuration.games) {
        out.text(entry.id);
        out.text(entry.name);
        out.text(entry.executableName);
        out.count(static_cast<std::uint64_t>(entry.source));
        out.flag(is_sharing_active(configuration, entry));
        out.optional_text(entry.catalogId);
        out.flag(is_registered_game_running(entry, state.catalogState.catalog, state.lastScan));
    }
}

void hash_current_game(const SharedCurrentGame& cell, FingerprintWriter& out) {
    std::lock_guard lock(cell.mutex);
    out.count(cell.game ? 1 : 0);
    if (!cell.game) return;
    out.text(cell.game->gameId);
    out.text(cell.game->name);
    out.u64(cell.game->startedAt);
}

}  // namespace

void hash_catalog_games(std::span<const CatalogGame> games, SipHasher& hasher) {
    FingerprintWriter out(hasher);
    for (const CatalogGame& game : games) {
        out.text(game.id);
        out.text(game.name);
        out.count(game.executableSuffixes.size());
        for (const auto& suffix : game.executableSuffixes) out.text(suffix);
        out.optional_text(game.icon);
        out.optional_text(game.logo);
    }
}

std::uint64_t detector_fingerprint(const DetectorState& state) {
    SipHasher hasher(state.hashKey, kCompressionRounds, kFinalizationRounds);
    FingerprintWriter out(hasher);
    out.flag(state.configuration.detectionEnabled);
    hash_registered_games(state, out);
    // The set iterates in byte order, so equal sets give equal messages.
    for (const auto& id : state.configuration.pausedCatalogIds) out.text(id);
    const CatalogState& catalog = state.catalogState;
    out.text(catalog.source);
    out.text(catalog.revision);
    out.optional_u64(catalog.lastUpdatedAt);
    out.optional_text(catalog.error);
    out.count(catalog.catalog.games.size());
    hash_catalog_games(catalog.catalog.games, hasher);
    out.optional_text(state.startError);
    out.optional_text(state.scanError);
    out.optional_text(state.saveError);
    hash_current_game(*state.currentGame, out);
    const bool watching = (state.watchCell->value.load() & kRunningWatchBit) != 0;
    out.flag(watching);
    if (watching) {
        for (const InspectedProcess& process : state.lastScan) {
            out.u32(process.processId);
            out.u64(process.creationTime);
            out.text(process.executableName);
            out.text(process.imagePath);
        }
    }
    return hasher.finish();
}

}  // namespace quorvalen::game_activity
