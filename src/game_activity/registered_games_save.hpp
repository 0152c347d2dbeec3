#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "game_activity/configuration.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

// The sibling that a save writes before it replaces the target: "<target>.pending".
std::filesystem::path pending_save_path(const std::filesystem::path& target);

// Writes the record to a flushed sibling and moves it over the target with write-through, so the
// target holds the old or the new document, never part of one. Reads the record only; the error
// is one of the save sentences, never a system text.
Status save_registered_games(const std::filesystem::path& target, const Configuration& configuration);

// The save at the start, over the file the load read: only while the target still holds `loaded`,
// compared once the new document is written beside it, right before the rename. A file that
// someone replaced meanwhile (or removed) is kept as it is, and the save fails with the
// changed-since-load sentence.
Status save_registered_games_over(const std::filesystem::path& target, const Configuration& configuration,
                                  std::string_view loaded);

// Moves an already written file over the target and flushes the folder. On failure the source is
// deleted and the target keeps what it held.
Status replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quorvalen::game_activity
