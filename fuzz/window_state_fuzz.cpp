// The window-state file, read as the window layer reads it at start and placed on the monitors. The
// windows it keeps write back to a file that reads as the same windows, in the same order and bytes;
// a scan for main's entry agrees with the reader; a placed window keeps a positive size no larger
// than the stored one.
#include "fuzz_input.hpp"
#include "shell/plugins/window_state/window_state_file.hpp"

using namespace quorvalen;
using fuzz::require;

namespace {

WindowStateList in_file_order(const LoadedWindowStates& loaded) {
    WindowStateList entries;
    for (const auto& label : loaded.order) entries.push_back({label, loaded.states.at(label)});
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const auto loaded = parse_window_state_file(text);
    const auto& states = loaded.states;
    require(loaded.order.size() == states.size());
    const auto written = format_window_states(in_file_order(loaded));
    const auto again = parse_window_state_file(written);
    require(!again.refused && again.order == loaded.order && format_window_states(in_file_order(again)) == written);

    // What a scan for main finds in a file the reader takes is what the reader found.
    const std::vector<std::string> main{"main"};
    const auto scanned = scan_window_states(text, main);
    require(scanned.size() <= 1);
    if (!loaded.refused) {
        require(scanned.size() == states.count("main"));
        if (!scanned.empty()) {
            require(format_window_states({{"main", scanned.at("main")}}) ==
                    format_window_states({{"main", states.at("main")}}));
        }
    }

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
