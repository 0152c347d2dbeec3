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

Status save_registered_games(const std::filesystem::path& target, const Configuration& configuration) {
    if (configuration.pausedCatalogIds.size() > kMaxCatalogIdsPerSet) return fail(kPrivacyStorageFullText);
    if (target.empty() || !target.has_filename() || !target.has_parent_path()) return fail(kStorageUnavailableText);
    if (!create_folders(target.parent_path())) return fail(kCouldNotCreateStorageText);
    const auto pending = pending_save_path(target);
    const auto document = encode_configuration(configuration);
    if (!document) return fail(kCouldNotEncodeText);
    if (document->size() > kMaxRegisteredGamesBytes) return fail(kStorageFullText);
    const auto written = write_file_atomically({target, pending, Durability::WriteThrough}, *document);
    if (written) return {};
    return fail(written.error().step != WriteStep::Commit ? kCouldNotSaveText : kCouldNotReplaceText);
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
