#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "game_activity/game_views.hpp"
#include "support/cancel_flag.hpp"

namespace quorvalen::game_activity {

// The cells the game-activity workers, the commands and the shell share. Each is held through a
// std::shared_ptr by every party that uses it, so the last holder frees it, whichever ends last.

// Raised once when the service stops; never lowered.
struct ServiceStopFlag {
    std::atomic<bool> raised{false};
};

// Raised once when the service stops; every HTTPS request of the workers carries it.
using RequestCancelFlag = CancelFlag;

// Counts publication session changes; the latest change wins. Each change draws its ticket from
// `drawn` on the UI thread at dispatch, so tickets follow the order in which the page made its
// calls, whichever task runs first; `value` is the ticket of the latest change that was accepted.
struct SessionGenerationCell {
    std::atomic<std::uint64_t> drawn{0};
    std::atomic<std::uint64_t> value{0};
};

// Raises the cell's value to `ticket`, unless a change dispatched later got there first.
void raise_session_generation(SessionGenerationCell& cell, std::uint64_t ticket);

// Counts catalogs the page pushed, so an older download is refused as superseded.
struct CatalogGenerationCell {
    std::atomic<std::uint64_t> value{0};
};

// Bit 0: the page watches the running applications. The bits above count generations in steps
// of 2; only the detector sets or clears bit 0, every other writer applies the generation step.
struct RunningWatchCell {
    std::atomic<std::uint64_t> value{0};
};

inline constexpr std::uint64_t kRunningWatchBit = 1;

// Replaces v by (v with bit 0 cleared) + 2, wrapping, in one compare-and-swap loop, so it never
// loses a concurrent watch switch. Returns the new value.
std::uint64_t apply_generation_step(RunningWatchCell& cell);

// The game being played, written by the detector and read by the publisher and the snapshot.
struct SharedCurrentGame {
    mutable std::mutex mutex;
    std::optional<CurrentGame> game;
};

std::optional<CurrentGame> copy_current_game(const SharedCurrentGame& cell);

}  // namespace quorvalen::game_activity
