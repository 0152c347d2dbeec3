#include "game_activity/process_source.hpp"

#include "platform/proc_process_table.hpp"

namespace quorvalen::game_activity {

std::shared_ptr<const ProcessSource> live_process_source() {
    // The table lives for the whole run: a shared pointer that owns nothing.
    return std::shared_ptr<const ProcessSource>(std::shared_ptr<const void>{}, &ProcProcessTable::live());
}

}  // namespace quorvalen::game_activity
