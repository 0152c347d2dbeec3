#include "app/desktop_preferences.hpp"

#include <array>

#include "app/small_settings_file.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {
namespace {

constexpr std::array<std::string_view, 2> kKeys = {"closeToTray", "pauseAnimationsOnFocusLoss"};

const char* literal(bool value) { return value ? "true" : "false"; }

}  // namespace

Result<std::filesystem::path> desktop_preferences_path(const Shell& app) {
    return local_data_file_path(app, kDesktopPreferencesFileName);
}

Result<DesktopWindowPreferences> parse_desktop_preferences(std::string_view contents) {
    auto document = parse_strict_json(contents, {.duplicates = DuplicateKeys::Refuse});
    if (!document) return fail(document.error());
    auto members = record_members(*document, {.keys = kKeys, .unknown = UnknownKeys::Skip, .accepts_array = true});
    if (!members) return fail(members.error());
    DesktopWindowPreferences preferences;
    bool* fields[] = {&preferences.closeToTray, &preferences.pauseAnimationsOnFocusLoss};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const Json* member = (*members)[i];
        if (member == nullptr) continue;
        const auto flag = json_bool(*member);
        if (!flag) return fail(std::string(kKeys[i]) + " must be a boolean");
        *fields[i] = *flag;
    }
    return preferences;
}

std::string format_desktop_preferences(const DesktopWindowPreferences& p) {
    return std::string("{\n  \"closeToTray\": ") + literal(p.closeToTray) + ",\n  \"pauseAnimationsOnFocusLoss\": " +
           literal(p.pauseAnimationsOnFocusLoss) + "\n}";
}

DesktopWindowPreferences load_desktop_preferences(const Shell& app) {
    const auto path = desktop_preferences_path(app);
    if (!path) return {};
    const auto contents = read_whole_file(*path);
    if (!contents) return {};
    return parse_desktop_preferences(*contents).value_or(DesktopWindowPreferences{});
}

Status save_desktop_preferences(const Shell& app, bool close_to_tray, bool pause_animations_on_focus_loss) {
    const auto path = desktop_preferences_path(app);
    if (!path) return fail(path.error());
    return write_small_settings_file(*path, format_desktop_preferences({close_to_tray, pause_animations_on_focus_loss}),
                                     "Desktop preference path has no parent directory.");
}

bool get_close_to_tray_enabled(const DesktopWindowState& state) { return state.closeToTray.load(); }

Result<bool> set_close_to_tray_enabled(const Shell& app, DesktopWindowState& state, bool enabled) {
    const bool pause = state.pauseAnimationsOnFocusLoss.load();
    if (auto saved = save_desktop_preferences(app, enabled, pause); !saved) return fail(saved.error());
    state.closeToTray.exchange(enabled);
    return enabled;
}

bool get_pause_animations_on_focus_loss_enabled(const DesktopWindowState& state) {
    return state.pauseAnimationsOnFocusLoss.load();
}

Result<bool> set_pause_animations_on_focus_loss_enabled(const Shell& app, DesktopWindowState& state, bool enabled) {
    const bool close_to_tray = state.closeToTray.load();
    if (auto saved = save_desktop_preferences(app, close_to_tray, enabled); !saved) return fail(saved.error());
    state.pauseAnimationsOnFocusLoss.exchange(enabled);
    return enabled;
}

Result<bool> get_start_on_windows_enabled(Shell& app) { return app.autostart().is_enabled(); }

Result<bool> set_start_on_windows_enabled(Shell& app, bool enabled) {
    auto changed = enabled ? app.autostart().enable() : app.autostart().disable();
    if (!changed) return fail(changed.error());
    return app.autostart().is_enabled();
}

}  // namespace quorvalen
