#include "platform/command_line_turns.hpp"

#include <algorithm>
#include <tuple>

namespace quorvalen {

bool is_full_turn(const TurnEnd& end) {
    if (end.read_cut || !end.ran_out) return true;
    return end.pass_ended ? end.opened_pass : end.whole_share;
}

void CommandLineTurns::begin_pass(std::span<const std::uint32_t> running) {
    ++pass_;
    std::erase_if(processes_, [&](const auto& entry) {
        if (std::binary_search(running.begin(), running.end(), entry.first)) return false;
        if (entry.second.resolved) --resolved_;
        return true;
    });
}

void CommandLineTurns::sort_by_turn(std::vector<std::uint32_t>& ids) const {
    // Those never seen go first; a record of a process since ended, whose id came back, only
    // moves the new one back among the others until its first turn.
    struct Keyed {
        std::uint64_t last_full_turn;
        std::uint64_t last_turn;
        std::uint32_t id;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(ids.size());
    for (const auto id : ids) {
        const auto found = processes_.find(id);
        if (found == processes_.end()) {
            keyed.push_back({0, 0, id});
        } else {
            keyed.push_back({found->second.last_full_turn, found->second.last_turn, id});
        }
    }
    const bool newest_first = pass_ % 2 == 0;
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (std::tie(a.last_full_turn, a.last_turn) != std::tie(b.last_full_turn, b.last_turn)) {
            return std::tie(a.last_full_turn, a.last_turn) < std::tie(b.last_full_turn, b.last_turn);
        }
        // Ids grow with the start of a process until they wrap, which only costs one order a pass.
        return newest_first && a.last_turn == 0 && a.last_full_turn == 0 ? a.id > b.id : false;
    });
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].id;
}

const ProcessTurns* CommandLineTurns::find(std::uint32_t process_id, std::uint64_t start_ticks) const {
    const auto found = processes_.find(process_id);
    if (found == processes_.end() || found->second.start_ticks != start_ticks) return nullptr;
    return &found->second;
}

void CommandLineTurns::remember(std::uint32_t process_id, ProcessTurns turns) {
    auto found = processes_.find(process_id);
    if (found == processes_.end()) {
        if (processes_.size() >= kMaxTurnRecords) return;
        found = processes_.emplace(process_id, ProcessTurns{}).first;
    }
    if (found->second.resolved) --resolved_;
    if (turns.resolved && resolved_ >= kMaxRememberedProcesses) turns.resolved.reset();
    if (turns.resolved) ++resolved_;
    found->second = std::move(turns);
}

}  // namespace quorvalen
