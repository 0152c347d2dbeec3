#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/wine_process_image.hpp"

namespace quorvalen {

// What a process's first turn at resolving its command line may cost: a game's path, and a search
// or two in folders of a few hundred entries. A process that needs more has its full share
// (kMaxLookupsPerProcess) in a later turn.
inline constexpr std::size_t kFirstTurnLookups = 256;
// Processes whose turns a table remembers at most, each with the path its command line led to.
inline constexpr std::size_t kMaxRememberedProcesses = 1024;

// What one process's turns came to so far.
struct ProcessTurns {
    std::uint64_t start_ticks = 0;
    // The pass of its last turn that was not cut short by the look-ups left to its pass or by the
    // pass's end; 0: none yet.
    std::uint64_t last_full_turn = 0;
    std::optional<ResolvedProgram> resolved;
};

// The memory of earlier listings that keeps their look-ups fair: which processes had turns at
// resolving their command lines, and what those came to. A process (its id and start time) that
// had no turn yet comes first; among the others, the one whose last full turn lies furthest back,
// so whatever one process spends, every other one has its turn within a bounded number of passes.
// A program once resolved is only checked again, never walked to, while its path leads to the
// file the process maps. Only processes still running are remembered, at most
// kMaxRememberedProcesses of them.
class CommandLineTurns {
public:
    // Starts a pass over the running processes, `running` in ascending order; forgets the others.
    void begin_pass(std::span<const std::uint32_t> running);
    std::uint64_t pass() const { return pass_; }

    // `ids` in the order their turns come in this pass.
    void sort_by_turn(std::vector<std::uint32_t>& ids) const;

    // The process's turns so far; none when it had none (or its id now names another process).
    const ProcessTurns* find(std::uint32_t process_id, std::uint64_t start_ticks) const;
    // Remembers the process's turns, when there is room for it.
    void remember(std::uint32_t process_id, ProcessTurns turns);

private:
    std::unordered_map<std::uint32_t, ProcessTurns> processes_;
    std::uint64_t pass_ = 0;
};

}  // namespace quorvalen
