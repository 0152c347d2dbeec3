#include "voice_overlay/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "config/app_config.hpp"
#include "game_activity/trusted_main_application.hpp"
#include "shell/shell.hpp"
#include "support/file_descriptor.hpp"
#include "support/files.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/settings_json.hpp"

namespace quorvalen {
namespace {

Settings disabled_defaults() {
    auto settings = default_overlay_settings();
    settings.enabled = false;
    return settings;
}

// A version-2 record whose settings pass validation, or a version-1 record's switch on top of
// the defaults; nothing else.
std::optional<Settings> settings_from_document(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto found = document.find("version");
    if (found == document.end()) return std::nullopt;
    const auto version = json_u64(*found);
    if (version == 2u) {
        auto preference = preference_from_json_value(document);
        if (!preference || preference->version != 2 || !validate_overlay_settings(preference->settings)) {
            return std::nullopt;
        }
        return std::move(preference->settings);
    }
    if (version == 1u) {
        const auto legacy = legacy_preference_from_json_value(document);
        if (!legacy || legacy->version != 1) return std::nullopt;
        auto settings = default_overlay_settings();
        settings.enabled = legacy->enabled;
        return settings;
    }
    return std::nullopt;
}

// Step 4 of a save: the defaults for a reset, else the current settings with each key of the
// patch replacing that key's whole value, read and validated.
Result<Settings> candidate_settings(const Settings& current, const Json* patch) {
    if (patch == nullptr) return default_overlay_settings();
    if (!patch->is_object()) return fail(std::string(kPatchNotObject));
    Json merged = settings_to_json_value(current);
    for (const auto& [key, value] : patch->items()) {
        // The merged object holds exactly the eight settings keys; their letter case counts.
        const auto slot = merged.find(key);
        if (slot == merged.end() || value.is_null()) return fail(std::string(kInvalidSettingsField));
        *slot = value;
    }
    auto settings = settings_from_json_value(merged);
    if (!settings) return fail(std::string(kInvalidOverlaySettings));
    if (auto valid = validate_overlay_settings(*settings); !valid) return std::unexpected(valid.error());
    return settings;
}

bool expected_revision_matches(std::optional<std::uint64_t> expected, std::uint64_t current) {
    return !expected || (*expected >= 1 && *expected <= kMaxPageCounter && *expected == current);
}

bool hides_target(const Settings& settings, const std::optional<ForegroundTarget>& target) {
    if (!settings.enabled) return true;
    if (!target || !target->game_id) return false;
    return std::ranges::find(settings.disabledGameIds, *target->game_id) != settings.disabledGameIds.end();
}

// Only the trusted main application hears of the settings; a failed emit changes nothing.
void emit_preferences(Shell& app, const SettingsWithRevision& reply) {
    const auto main = app.window(kMainWindowLabel);
    if (!main) return;
    const auto url = parse_url(main->current_url());
    if (!url || !game_activity::is_trusted_main_application(main->label(), *url)) return;
    app.emit_to(kMainWindowLabel, kPreferencesEvent, settings_with_revision_to_json(reply));
}

}  // namespace

std::string write_settings_with_revision_json(const SettingsWithRevision& value) {
    std::string out = "{\"settings\":";
    append_settings_json(out, value.settings);
    out += ",\"revision\":";
    out += std::to_string(value.revision);
    out += '}';
    return out;
}

Json settings_with_revision_to_json(const SettingsWithRevision& value) {
    return Json::parse(write_settings_with_revision_json(value));
}

Settings read_overlay_settings_file(const std::filesystem::path& path) {
    // Opened here rather than by the files layer, since only a missing file gives the defaults
    // switched on. Non-blocking, so that a FIFO in its place cannot stall the start.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return missing ? default_overlay_settings() : disabled_defaults();
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(kMaxOverlaySettingsFileBytes)) {
        return disabled_defaults();
    }
    // One byte beyond the bound, so a file that grew after fstat is still refused.
    const auto text = read_fd_up_to(file.get(), kMaxOverlaySettingsFileBytes + 1);
    if (!text || text->size() > kMaxOverlaySettingsFileBytes) return disabled_defaults();
    const auto document = parse_strict_json(*text, {.duplicates = DuplicateKeys::KeepLast});
    if (!document) return disabled_defaults();
    return settings_from_document(*document).value_or(disabled_defaults());
}

LoadedOverlaySettings load_overlay_settings(const PathService& paths) {
    const auto folder = paths.app_config_dir();
    if (!folder) return {std::nullopt, disabled_defaults()};
    auto path = *folder / kOverlaySettingsFileName;
    auto settings = read_overlay_settings_file(path);
    return {std::move(path), std::move(settings)};
}

Status save_voice_overlay_preferences(const std::filesystem::path& path, const Settings& settings) {
    const auto folder = path.parent_path();
    if (folder.empty() || !path.has_filename()) return fail(std::string(kPreferencesUnavailable));
    if (!create_folders(folder)) return fail(std::string(kCouldNotCreatePreferences));
    const auto text = write_preference_json(Preference{2, settings});
    const AtomicWrite how{.target = path, .temp = tmp_sibling(path), .durability = Durability::WriteThrough};
    const auto written = write_file_atomically(how, text);
    if (written) return {};
    switch (written.error().step) {
        case WriteStep::Create: return fail(std::string(kCouldNotWritePreferences));
        case WriteStep::Write: return fail(std::string(kCouldNotFlushPreferences));
        case WriteStep::Commit: break;
    }
    return fail(std::string(kCouldNotSavePreferences));
}

Result<SettingsWithRevision> save_overlay_settings(OverlayNativeState& state, const Json* patch,
                                                   std::optional<std::uint64_t> expected_revision) {
    if (state.stopped.load() || state.failed.load()) return fail(std::string(kOverlayUnavailable));
    if (!state.settings_path) return fail(std::string(kPreferencesUnavailable));
    SettingsWithRevision reply;
    bool hidden = false;
    {
        // Held through the write and the event, so two saves never interleave and every reader
        // sees the old settings with the old revision or the new with the new.
        std::lock_guard lock(state.producer_lock);
        auto candidate = candidate_settings(state.settings, patch);
        if (!candidate) return std::unexpected(candidate.error());
        if (!expected_revision_matches(expected_revision, state.settings_revision)) {
            return fail(std::string(kRevisionConflict));
        }
        if (auto valid = validate_overlay_settings(*candidate); !valid) return std::unexpected(valid.error());
        if (state.settings_revision > kMaxPageCounter - 1) return fail(std::string(kRevisionLimit));
        if (auto saved = save_voice_overlay_preferences(*state.settings_path, *candidate); !saved) {
            return std::unexpected(saved.error());
        }
        state.settings = std::move(*candidate);
        ++state.settings_revision;
        if (hides_target(state.settings, state.target)) state.visible = false;
        raise_render_revision(state);
        reply = SettingsWithRevision{state.settings, state.settings_revision};
        hidden = !state.visible;
        emit_preferences(state.app, reply);
    }
    // After the lock: a hide made on the UI thread runs at once and may reach code that takes it.
    if (hidden) hide_overlay_window(state);
    schedule_overlay_update(state);
    wake_overlay_events(state);
    return reply;
}

}  // namespace quorvalen
