#include "voice_overlay/foreground_tracker.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "voice_overlay/overlay_geometry.hpp"
#include "voice_overlay/overlay_native_state.hpp"

namespace quorvalen {
namespace {

// The checks in their order; the first that fails means no target. The active window is read
// again last, so a focus change during the look is not taken for the game.
std::optional<ForegroundTarget> find_target(std::uint64_t window, ForegroundProbe& probe,
                                            const RunningGameFinder& find_game) {
    if (window == 0) return std::nullopt;
    if (!probe.is_top_level(window)) return std::nullopt;
    if (!probe.is_visible(window)) return std::nullopt;
    if (probe.is_iconic(window)) return std::nullopt;
    if (probe.is_cloaked(window) != false) return std::nullopt;
    const auto process_id = probe.process_id(window);
    if (!process_id || *process_id == 0) return std::nullopt;
    auto game_id = find_game ? find_game(*process_id) : nullptr;
    if (!game_id) return std::nullopt;
    const auto client = probe.client_area(window);
    if (!client) return std::nullopt;
    const auto monitor = probe.monitor_area(window);
    if (!monitor) return std::nullopt;
    const auto area = visible_target_area(*client, *monitor);
    if (!area) return std::nullopt;
    if (probe.foreground_window() != window) return std::nullopt;
    return ForegroundTarget{std::move(game_id), window, area->x, area->y, area->width, area->height};
}

}  // namespace

std::uint64_t track_foreground_window(OverlayNativeState& state, ForegroundProbe& probe,
                                      const RunningGameFinder& find_game) {
    std::uint64_t active = 0;
    std::optional<ForegroundTarget> found;
    if (!state.switching.load()) {
        active = probe.foreground_window();
        found = find_target(active, probe, find_game);
    }
    // Published before the lock: events are filtered by the new window from here on. A change
    // reported before target_stale is cleared below also posts a wake, so the thread looks again.
    state.tracked_window.store(found ? found->window : 0);
    {
        std::lock_guard lock(state.producer_lock);
        state.target = std::move(found);
    }
    state.target_stale.store(false);
    schedule_overlay_update(state);
    return active;
}

}  // namespace quorvalen
