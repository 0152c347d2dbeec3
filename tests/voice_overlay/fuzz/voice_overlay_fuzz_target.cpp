// Feeds one arbitrary input to the readers of page- and file-supplied overlay JSON and checks the
// invariants that must hold for whatever they accept. Built into the corpus replay test, and as a
// libFuzzer target with clang when QUORVALEN_FUZZ is on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice_overlay_fuzz_target.hpp"

#include "support/text_checks.hpp"
#include "voice_overlay/participant_checks.hpp"
#include "voice_overlay/producer_json.hpp"
#include "voice_overlay/render_snapshot_json.hpp"
#include "voice_overlay/settings_json.hpp"

namespace quorvalen {
namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void check_settings(const Settings& settings) {
    (void)validate_overlay_settings(settings);
    const auto reparsed = parse_strict_json(write_settings_json(settings));
    require(reparsed.has_value());
    const auto from_text = settings_from_json_value(*reparsed);
    require(from_text.has_value() && *from_text == settings);
    const auto from_value = settings_from_json_value(settings_to_json_value(settings));
    require(from_value.has_value() && *from_value == settings);
}

void check_snapshot(const ProducerSnapshot& snapshot) {
    (void)validate_participants(snapshot.participants);
    for (const auto& p : snapshot.participants) {
        if (p.avatar) (void)is_valid_avatar_data_url(*p.avatar);
    }
    const Settings settings = default_overlay_settings();
    const RenderSnapshot render{snapshot.revision, true, snapshot.connected, settings, snapshot.participants};
    const auto event = parse_strict_json(json_write_render_snapshot(render));
    require(event.has_value());
    require(nlohmann::json(*event) == nlohmann::json(render_snapshot_to_json_value(render)));
    const auto back = producer_snapshot_from_json(
        Json{{"lease", snapshot.lease}, {"revision", snapshot.revision}, {"connected", snapshot.connected},
             {"participants", (*event)["participants"]}});
    require(back.has_value() && participant_lists_equal(back->participants, snapshot.participants));
}

}  // namespace

OverlayFuzzReach fuzz_voice_overlay_input(std::string_view text) {
    OverlayFuzzReach reach;
    (void)is_valid_avatar_data_url(text);
    (void)is_safe_display_text(text, 120);
    (void)is_valid_identifier(text, 96);
    (void)is_valid_game_identity(text);

    const auto value = parse_strict_json(text, StrictJsonOptions{DuplicateKeys::KeepLast});
    if (!value) return reach;
    reach.json = true;
    if (const auto settings = settings_from_json_value(*value)) {
        reach.settings = true;
        check_settings(*settings);
    }
    (void)position_from_json_value(*value);
    if (const auto preference = preference_from_json_value(*value)) {
        reach.preference = true;
        const auto reparsed = parse_strict_json(write_preference_json(*preference));
        require(reparsed.has_value());
        const auto again = preference_from_json_value(*reparsed);
        require(again.has_value() && *again == *preference);
    }
    (void)legacy_preference_from_json_value(*value);
    if (const auto snapshot = producer_snapshot_from_json(*value)) {
        reach.snapshot = true;
        check_snapshot(*snapshot);
    }
    if (value->is_array() || value->is_object()) {
        for (const auto& element : *value) {
            if (participant_from_json(element)) reach.participant = true;
            if (const auto settings = settings_from_json_value(element)) {
                reach.settings = true;
                check_settings(*settings);
            }
        }
    }
    return reach;
}

}  // namespace quorvalen

#ifdef QUORVALEN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quorvalen::fuzz_voice_overlay_input(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
#endif
