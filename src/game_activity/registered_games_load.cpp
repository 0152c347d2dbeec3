#include "game_activity/registered_games_load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "game_activity/game_identifiers.hpp"
#include "game_activity/registered_games_backup.hpp"
#include "game_activity/registered_games_save.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "support/file_descriptor.hpp"
#include "support/files.hpp"

namespace quorvalen::game_activity {
namespace {

bool within_bounds(const Configuration& record) {
    if (record.version != 1 && record.version != 2) return false;
    if (record.games.size() > kMaxRegisteredGames) return false;
    if (record.ignoredCatalog.size() > kMaxCatalogIdsPerSet) return false;
    if (record.pausedCatalogIds.size() > kMaxCatalogIdsPerSet) return false;
    if (record.nextManualId == 0) return false;
    std::set<std::string> ids;
    std::set<std::string> paths;
    for (const auto& game : record.games) {
        if (!validate_registered_game(game, ids, paths)) return false;
    }
    return !validate_registered_game_keys(record.ignoredCatalog, record.pausedCatalogIds);
}

void migrate(Configuration& record) {
    record.pausedCatalogIds.merge(record.ignoredCatalog);
    record.ignoredCatalog.clear();
    add_unshared_catalog_ids(record.pausedCatalogIds, record.games);
    for (auto& game : record.games) {
        if (game.catalogId && record.pausedCatalogIds.contains(*game.catalogId)) game.shareEnabled = false;
    }
    record.version = 2;
    record.migratedOnLoad = true;
}

}  // namespace

void add_unshared_catalog_ids(std::set<std::string>& ids, const std::vector<LocalGame>& games) {
    for (const auto& game : games) {
        if (game.catalogId && !game.shareEnabled) ids.insert(*game.catalogId);
    }
}

Result<Configuration> load_registered_games(const std::filesystem::path& path) {
    auto loaded = load_registered_games_and_bytes(path);
    if (!loaded) return fail(loaded.error());
    return std::move(loaded->configuration);
}

Result<LoadedRegisteredGames> load_registered_games_and_bytes(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Only a missing file means "no store yet": any other failure must not let a later save
        // overwrite a file that is there but could not be looked at.
        if (errno == ENOENT) return LoadedRegisteredGames{};
        return fail(kCouldNotReadText);
    }
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return fail(kCouldNotOpenText);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return fail(kCouldNotReadText);
    // A folder or a device is nothing this store can open.
    if (!S_ISREG(opened.st_mode)) return fail(kCouldNotOpenText);
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxRegisteredGamesBytes) return fail(kSizeLimitText);
    auto bytes = read_fd_up_to(file.get(), kMaxRegisteredGamesBytes + 1);
    if (!bytes) return fail(kInvalidSettingsText);
    // The file grew after its size was read.
    if (bytes->size() > kMaxRegisteredGamesBytes) return fail(kSizeLimitText);
    auto record = json_stream_read_configuration(*bytes);
    if (!record || !within_bounds(*record)) return fail(kInvalidSettingsText);
    if (record->version == 1 || !record->ignoredCatalog.empty()) migrate(*record);
    if (record->pausedCatalogIds.size() > kMaxCatalogIdsPerSet) return fail(kPrivacyLimitText);
    return LoadedRegisteredGames{std::move(*record), std::move(*bytes)};
}

RegisteredGamesStart load_registered_games_for_start(const std::filesystem::path& path) {
    return registered_games_start(path, load_registered_games_and_bytes(path));
}

RegisteredGamesStart registered_games_start(const std::filesystem::path& path, Result<LoadedRegisteredGames> loaded) {
    RegisteredGamesStart start;
    if (!loaded) {
        start.start_error = loaded.error();
    } else {
        start.configuration = std::move(loaded->configuration);
        if (start.configuration.migratedOnLoad) {
            if (auto kept = preserve_registered_games_backup(path); !kept) {
                start.start_error = kept.error();
            } else if (auto saved = save_registered_games_over(path, start.configuration, loaded->bytes); !saved) {
                start.start_error = saved.error();
            }
            start.configuration.migratedOnLoad = false;
        }
    }
    if (start.start_error) start.configuration.detectionEnabled = false;
    return start;
}

}  // namespace quorvalen::game_activity
