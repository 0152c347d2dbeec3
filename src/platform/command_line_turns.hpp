#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/wine_process_image.hpp"

namespace quorvalen {

// What a short turn at resolving a command line may cost: a game's path, and a search or two in
// folders of a few hundred entries. A process whose short turn ran out of look-ups has its full
// share (kMaxLookupsPerProcess) in its next, long, turn.
inline constexpr std::size_t kFirstTurnLookups = 256;
// Resolved programs that a table remembers at most, each with its paths (up to two of PATH_MAX).
inline constexpr std::size_t kMaxRememberedProcesses = 1024;
// Processes whose turns a table records at most (about 150 bytes each without a program, so a
// few MB in all), so that every Wine process that a user runs has its place in the rotation.
inline constexpr std::size_t kMaxTurnRecords = std::size_t{1} << 16;

// What one process's turns came to so far.
struct ProcessTurns {
    std::uint64_t start_ticks = 0;
    // The pass of its last full turn (is_full_turn); 0: none yet.
    std::uint64_t last_full_turn = 0;
    // The pass of its last turn, full or not.
    std::uint64_t last_turn = 0;
    // Its last short turn ran out of look-ups before the pass's end: its next turn is a long one.
    bool needs_long_turn = false;
    std::optional<ResolvedProgram> resolved;
};

// How a process's turn in a pass ended.
struct TurnEnd {
    bool ran_out = false;      // a spend of its look-ups was refused (its share, its half, the pass's end)
    bool whole_share = false;  // it was granted a long turn's whole share
    bool pass_ended = false;   // the pass's time was up, or its stop raised, when the turn ended
    bool opened_pass = false;  // it was the first process of the pass to take a turn
    bool read_cut = false;     // a read of its entries was still out when its wait ended
};

// Whether the turn counts as the process's full turn, which sends it behind every process whose
// last full turn lies further back. A turn that ran out of nothing is full; so is one that had its
// whole long share; so is one that held a read up until its wait ended, and one that had the pass
// from its start and still reached its end, since the next pass would give it no more: neither
// may stand first in every pass. A turn cut short by its half of the pass or by an end that came
// after other turns is not: the process keeps its place.
bool is_full_turn(const TurnEnd& end);

// The memory of earlier listings that keeps their turns fair: which Wine processes had turns at
// resolving their command lines, and what those came to. Processes come in the order of their
// last full turns, those without one first; between equal ones, in the order of their last turns
// of any kind, those that never had one first; and otherwise by id, those that never had a turn
// in ascending order in odd passes and in descending order in even ones. So whatever one process
// spends or holds up, every other one has its turn within a bounded number of passes; a process
// cut short again and again does not stand before one that never had a turn; and neither the
// processes started before a game nor those started after it can keep it from its first turn for
// more than a pass or two, however many they are. A program once
// resolved is only checked again, never walked to, while its path leads to the file the process
// maps. Only processes still running are remembered: at most kMaxTurnRecords of them, at most
// kMaxRememberedProcesses with a resolved program.
class CommandLineTurns {
public:
    // Starts a pass over the running processes, `running` in ascending order; forgets the others.
    void begin_pass(std::span<const std::uint32_t> running);
    std::uint64_t pass() const { return pass_; }

    // `ids` in the order their turns come in this pass.
    void sort_by_turn(std::vector<std::uint32_t>& ids) const;

    // The process's turns so far; none when it had none (or its id now names another process).
    const ProcessTurns* find(std::uint32_t process_id, std::uint64_t start_ticks) const;
    // Records the process's turns when there is room for it, its resolved program only when there
    // is room for one more.
    void remember(std::uint32_t process_id, ProcessTurns turns);

private:
    std::unordered_map<std::uint32_t, ProcessTurns> processes_;
    std::size_t resolved_ = 0;  // records in processes_ that hold a resolved program
    std::uint64_t pass_ = 0;
};

}  // namespace quorvalen
