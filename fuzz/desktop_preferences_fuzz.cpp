// The desktop preferences file, all or nothing. Accepted preferences write back to a file that
// reads as the same preferences, in the same bytes.
#include "app/desktop_preferences.hpp"
#include "fuzz_input.hpp"

using namespace quorvalen;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto preferences = parse_desktop_preferences(fuzz::as_text(data, size));
    if (!preferences) return 0;
    const auto written = format_desktop_preferences(*preferences);
    const auto again = parse_desktop_preferences(written);
    require(again && again->closeToTray == preferences->closeToTray &&
            again->pauseAnimationsOnFocusLoss == preferences->pauseAnimationsOnFocusLoss);
    require(format_desktop_preferences(*again) == written);
    return 0;
}
