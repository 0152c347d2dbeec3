#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "voice_overlay/foreground_probe.hpp"

namespace quorvalen::testing {

// A desktop of described windows for the foreground tracker. The second and later reads of the
// active window may answer differently (foreground_after_first), as when the focus moves during
// a look.
class FakeForegroundProbe final : public ForegroundProbe {
public:
    struct Window {
        bool top_level = true;
        bool visible = true;
        bool iconic = false;
        std::optional<bool> cloaked = false;
        std::optional<std::uint32_t> process_id;
        std::optional<ScreenRect> client;
        std::optional<ScreenRect> monitor;
    };

    std::uint64_t foreground_window() override {
        ++foreground_reads;
        if (foreground_reads > 1 && foreground_after_first) return *foreground_after_first;
        return foreground;
    }
    bool is_top_level(std::uint64_t window) override { return windows[window].top_level; }
    bool is_visible(std::uint64_t window) override { return windows[window].visible; }
    bool is_iconic(std::uint64_t window) override { return windows[window].iconic; }
    std::optional<bool> is_cloaked(std::uint64_t window) override { return windows[window].cloaked; }
    std::optional<std::uint32_t> process_id(std::uint64_t window) override { return windows[window].process_id; }
    std::optional<ScreenRect> client_area(std::uint64_t window) override { return windows[window].client; }
    std::optional<ScreenRect> monitor_area(std::uint64_t window) override { return windows[window].monitor; }

    std::uint64_t foreground = 0;
    std::optional<std::uint64_t> foreground_after_first;
    std::map<std::uint64_t, Window> windows;
    int foreground_reads = 0;
};

}  // namespace quorvalen::testing
