#pragma once
#include <string>

#include "support/strict_json.hpp"
#include "voice_overlay/producer_records.hpp"

namespace quorvalen {

// Compact event payload of "voice-overlay:state": members in declaration order, avatar written as
// null when absent.
std::string json_write_render_snapshot(const RenderSnapshot& snapshot);
std::string json_write_participant(const Participant& participant);
// The participants as the JSON array the state event carries.
std::string json_write_participants(const std::vector<Participant>& participants);
void append_participant_json(std::string& out, const Participant& participant);

// The reply of the snapshot command: the same content, objects in ascending key order.
Json render_snapshot_to_json_value(const RenderSnapshot& snapshot);
Json participant_to_json_value(const Participant& participant);

}  // namespace quorvalen
