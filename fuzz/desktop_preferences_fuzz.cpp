// The desktop preferences file, all or nothing. Accepted preferences write back to a file that
// reads as the same preferences, in the same bytes.
#include "app/desktop_preferences.hpp"
#include "fuzz_input.hpp"

using namespace quorvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto preferences = parse_desktop_preferences(fuzz::as_text(data, size));
    if (!preferences) return 0;
    fuzz::require_round_trip(*preferences, parse_desktop_preferences, format_desktop_preferences,
                             [](const DesktopWindowPreferences& a, const DesktopWindowPreferences& b) {
                                 return a.closeToTray == b.closeToTray &&
                                        a.pauseAnimationsOnFocusLoss == b.pauseAnimationsOnFocusLoss;
                             });
    return 0;
}
