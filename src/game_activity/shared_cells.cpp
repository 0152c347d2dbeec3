#include "game_activity/shared_cells.hpp"

namespace quorvalen::game_activity {

std::uint64_t apply_generation_step(RunningWatchCell& cell) {
    std::uint64_t current = cell.value.load();
    std::uint64_t next = 0;
    do {
        next = (current & ~kRunningWatchBit) + 2;
    } while (!cell.value.compare_exchange_weak(current, next));
    return next;
}

void raise_session_generation(SessionGenerationCell& cell, std::uint64_t ticket) {
    std::uint64_t current = cell.value.load();
    while (current < ticket && !cell.value.compare_exchange_weak(current, ticket)) {
    }
}

std::optional<CurrentGame> copy_current_game(const SharedCurrentGame& cell) {
    std::lock_guard lock(cell.mutex);
    return cell.game;
}

}  // namespace quorvalen::game_activity
