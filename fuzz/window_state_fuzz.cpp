// The window-state file, read as the window layer reads it at start and placed on the monitors. The
// windows it keeps write back to a file that reads as the same windows, in the same bytes; a placed
// window keeps a positive size no larger than the stored one.
#include "fuzz_input.hpp"
#include "shell/window_state_file.hpp"

using namespace quorvalen;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto states = parse_window_states(fuzz::as_text(data, size));
    const auto written = format_window_states(states);
    const auto again = parse_window_states(written);
    require(again.size() == states.size() && format_window_states(again) == written);

    const std::vector<std::vector<ScreenRect>> layouts = {
        {}, {{0, 0, 1920, 1080}}, {{-1280, 200, 1280, 1024}, {0, 0, 2560, 1440}}, {{0, 0, 1, 1}}};
    for (const auto& [label, geometry] : states) {
        require(geometry.width > 0 && geometry.height > 0);
        for (const auto& monitors : layouts) {
            const auto placement = place_on_monitors(geometry, monitors);
            require(placement.width > 0 && placement.width <= geometry.width);
            require(placement.height > 0 && placement.height <= geometry.height);
        }
    }
    return 0;
}
