#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "voice_overlay/foreground_probe.hpp"

namespace quorvalen {

struct OverlayNativeState;

// The identity of the running game a process plays, shared with game activity's list; null when
// the process plays none or game activity is not there.
using RunningGameFinder = std::function<std::shared_ptr<const std::string>(std::uint32_t process_id)>;

// Looks at the active window and stores the game window the overlay may cover, or none, then
// schedules a placement. Events thread only. Returns the active window it found (0 when it did
// not look, while a desktop switch is under way), which the thread follows from then on.
std::uint64_t track_foreground_window(OverlayNativeState& state, ForegroundProbe& probe,
                                      const RunningGameFinder& find_game);

}  // namespace quorvalen
