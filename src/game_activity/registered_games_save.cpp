#include "game_activity/registered_games_save.hpp"

#include <unistd.h>

#include <cstdio>

#include "game_activity/registered_games_texts.hpp"
#include "support/files.hpp"

namespace quorvalen::game_activity {

std::filesystem::path pending_save_path(const std::filesystem::path& target) {
    auto pending = target;
    pending += ".pending";
    return pending;
}

namespace {

bool still_holds(const std::filesystem::path& target, std::string_view loaded) {
    const auto present = read_file_up_to(target, kMaxRegisteredGamesBytes + 1);
    return present && *present == loaded;
}

// `loaded`: when given, the bytes the target must still hold right before the rename.
Status save(const std::filesystem::path& target, const Configuration& configuration,
            std::optional<std::string_view> loaded) {
    if (configuration.pausedCatalogIds.size() > kMaxCatalogIdsPerSet) return fail(kPrivacyStorageFullText);
    if (target.empty() || !target.has_filename() || !target.has_parent_path()) return fail(kStorageUnavailableText);
    if (!create_folders(target.parent_path())) return fail(kCouldNotCreateStorageText);
    const auto pending = pending_save_path(target);
    const auto document = encode_configuration(configuration);
    if (!document) return fail(kCouldNotEncodeText);
    if (document->size() > kMaxRegisteredGamesBytes) return fail(kStorageFullText);
    auto staged = stage_file({target, pending, Durability::WriteThrough}, *document);
    if (!staged) return fail(kCouldNotSaveText);
    // Dropping the staged file removes the pending one.
    if (loaded && !still_holds(target, *loaded)) return fail(kChangedSinceLoadText);
    if (!staged->commit()) return fail(kCouldNotReplaceText);
    return {};
}

}  // namespace

Status save_registered_games(const std::filesystem::path& target, const Configuration& configuration) {
    return save(target, configuration, std::nullopt);
}

Status save_registered_games_over(const std::filesystem::path& target, const Configuration& configuration,
                                  std::string_view loaded) {
    return save(target, configuration, loaded);
}

Status replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) {
        ::unlink(source.c_str());
        return fail(kCouldNotReplaceText);
    }
    (void)sync_folder(target.parent_path());
    return {};
}

}  // namespace quorvalen::game_activity
