#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice_overlay/overlay_settings.hpp"

namespace quorvalen {

// One member of the call, as the main page reports it.
struct Participant {
    std::string id;
    std::string name;
    std::optional<std::string> avatar;  // a base64 image data URL
    bool speaking = false;
    bool muted = false;
    bool deafened = false;

    bool operator==(const Participant&) const = default;
};

// One push of the producer; lives only while the update command runs.
struct ProducerSnapshot {
    std::uint64_t lease = 0;
    std::uint64_t revision = 0;
    bool connected = false;
    std::vector<Participant> participants;
};

// What the renderer page is given. It borrows the stored settings and participants (up to 256
// rows with 32 KiB thumbnails) and is serialised while the producer lock is held.
struct RenderSnapshot {
    std::uint64_t revision;
    bool enabled;
    bool visible;
    const Settings& settings;
    const std::vector<Participant>& participants;
    // The participants already written as a JSON array, when the state keeps them so; empty: write
    // them out.
    std::string_view participants_json = {};
};

}  // namespace quorvalen
