#pragma once
#include <string_view>

namespace quorvalen {

// Which readers accepted one input as a record, so a replay can tell that its inputs got past the
// JSON parser into them.
struct OverlayFuzzReach {
    bool json = false;
    bool settings = false;
    bool preference = false;
    bool snapshot = false;
    bool participant = false;
};

// Feeds one input to the overlay's readers of page- and file-supplied JSON; aborts when an
// invariant of what they accept does not hold.
OverlayFuzzReach fuzz_voice_overlay_input(std::string_view text);

}  // namespace quorvalen
