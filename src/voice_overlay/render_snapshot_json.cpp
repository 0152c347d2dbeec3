#include "voice_overlay/render_snapshot_json.hpp"

#include "support/json_text.hpp"
#include "voice_overlay/settings_json.hpp"

namespace quorvalen {

void append_participant_json(std::string& out, const Participant& p) {
    out += "{\"id\":";
    append_json_string(out, p.id);
    out += ",\"name\":";
    append_json_string(out, p.name);
    out += ",\"avatar\":";
    append_json_string_or_null(out, p.avatar);
    out += ",\"speaking\":";
    append_json_bool(out, p.speaking);
    out += ",\"muted\":";
    append_json_bool(out, p.muted);
    out += ",\"deafened\":";
    append_json_bool(out, p.deafened);
    out += '}';
}

std::string json_write_participant(const Participant& participant) {
    std::string out;
    append_participant_json(out, participant);
    return out;
}

namespace {

std::size_t participants_estimate(const std::vector<Participant>& participants) {
    std::size_t estimate = 2;
    for (const auto& p : participants) estimate += 96 + p.id.size() + p.name.size() + (p.avatar ? p.avatar->size() : 0);
    return estimate;
}

}  // namespace

std::string json_write_participants(const std::vector<Participant>& participants) {
    std::string out;
    out.reserve(participants_estimate(participants));
    append_json_array(out, participants, append_participant_json);
    return out;
}

std::string json_write_render_snapshot(const RenderSnapshot& snapshot) {
    std::string out;
    out.reserve(512 + (snapshot.participants_json.empty() ? participants_estimate(snapshot.participants)
                                                          : snapshot.participants_json.size()));
    out += "{\"revision\":";
    out += std::to_string(snapshot.revision);
    out += ",\"enabled\":";
    append_json_bool(out, snapshot.enabled);
    out += ",\"visible\":";
    append_json_bool(out, snapshot.visible);
    out += ",\"settings\":";
    append_settings_json(out, snapshot.settings);
    out += ",\"participants\":";
    if (snapshot.participants_json.empty()) {
        append_json_array(out, snapshot.participants, append_participant_json);
    } else {
        out += snapshot.participants_json;
    }
    out += '}';
    return out;
}

Json participant_to_json_value(const Participant& p) {
    // Json keeps insertion order, so members are inserted in ascending key order.
    Json out = Json::object();
    out["avatar"] = p.avatar ? Json(*p.avatar) : Json(nullptr);
    out["deafened"] = p.deafened;
    out["id"] = p.id;
    out["muted"] = p.muted;
    out["name"] = p.name;
    out["speaking"] = p.speaking;
    return out;
}

Json render_snapshot_to_json_value(const RenderSnapshot& snapshot) {
    Json participants = Json::array();
    participants.get_ref<Json::array_t&>().reserve(snapshot.participants.size());
    for (const auto& p : snapshot.participants) participants.push_back(participant_to_json_value(p));
    Json out = Json::object();
    out["enabled"] = snapshot.enabled;
    out["participants"] = std::move(participants);
    out["revision"] = snapshot.revision;
    out["settings"] = settings_to_json_value(snapshot.settings);
    out["visible"] = snapshot.visible;
    return out;
}

}  // namespace quorvalen
