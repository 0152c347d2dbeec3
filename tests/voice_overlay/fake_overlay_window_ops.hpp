#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voice_overlay/overlay_window_ops.hpp"

namespace quorvalen::testing {

// An in-memory desktop for the placement: one overlay window, game windows described by their
// flags, and a log of what was done to the overlay. Every answer can be changed between calls;
// the hooks run inside the calls they are named after.
class FakeOverlayWindowOps final : public OverlayWindowOps {
public:
    struct WindowFlags {
        bool visible = true;
        bool iconic = false;
        std::optional<bool> cloaked = false;
    };
    struct Emission {
        std::string event;
        std::string payload;
        std::function<void(bool handed)> settled;
        std::function<void()> on_failure;
        bool was_settled = false;
    };
    struct SecureCall {
        std::string label;
        bool is_overlay = false;
    };

    Result<Result<std::uint64_t>> native_handle() override { return handle; }

    std::uint32_t read_styles(std::uint64_t window) override {
        (void)window;
        ++style_reads;
        if (after_first_style_read && style_reads > 1) return *after_first_style_read;
        return styles;
    }
    bool write_styles(std::uint64_t window, std::uint32_t new_styles) override {
        (void)window;
        written_styles.push_back(new_styles);
        if (!style_write_succeeds) return false;
        styles = new_styles;
        return true;
    }

    Status secure_webview(std::string_view label, std::weak_ptr<OverlayNativeState> state, bool is_overlay) override {
        (void)state;
        secure_calls.push_back({std::string(label), is_overlay});
        return secure_result;
    }

    std::uint64_t foreground_window() override {
        ++foreground_reads;
        if (on_foreground_read) on_foreground_read(foreground_reads);
        return foreground;
    }
    bool is_window_visible(std::uint64_t window) override { return flags(window).visible; }
    bool is_window_iconic(std::uint64_t window) override { return flags(window).iconic; }
    std::optional<bool> is_window_cloaked(std::uint64_t window) override { return flags(window).cloaked; }
    bool is_screen_composited() override { return composited; }

    bool place_above(std::uint64_t overlay, ScreenRect area) override {
        placed.push_back({overlay, area});
        if (on_place) on_place();
        return place_succeeds;
    }
    void hide(std::uint64_t overlay) override { hidden.push_back(overlay); }

    std::optional<std::string> overlay_view_address() override { return address; }
    // Writes the payload at once; the emission settles when the test says so, as the UI thread
    // settles it later, outside the placement.
    bool emit_to_overlay(std::string_view event, OverlayEmission emission) override {
        // One that was not handed over never settles.
        emissions.push_back({std::string(event), emission.write_payload(), std::move(emission.settled),
                             std::move(emission.on_failure), !emit_succeeds});
        return emit_succeeds;
    }
    // Settles the emissions made so far that have not settled: handed to the page, or dropped.
    void settle_all(bool handed = true) {
        const std::size_t count = emissions.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (emissions[i].was_settled) continue;
            emissions[i].was_settled = true;
            auto settled = emissions[i].settled;
            settled(handed);
        }
    }

    WindowFlags& flags(std::uint64_t window) { return windows[window]; }

    // Answers.
    Result<Result<std::uint64_t>> handle = Result<std::uint64_t>(0x3c00005);
    std::uint32_t styles = 0;
    std::optional<std::uint32_t> after_first_style_read;  // what the read-back finds, when set
    bool style_write_succeeds = true;
    Status secure_result;
    std::uint64_t foreground = 0;
    std::map<std::uint64_t, WindowFlags> windows;
    bool composited = true;
    bool place_succeeds = true;
    std::optional<std::string> address = "quorvalen://localhost/voice-overlay.html";
    bool emit_succeeds = true;
    std::function<void(int read_count)> on_foreground_read;
    std::function<void()> on_place;

    // Log.
    int style_reads = 0;
    int foreground_reads = 0;
    std::vector<std::uint32_t> written_styles;
    std::vector<SecureCall> secure_calls;
    std::vector<std::pair<std::uint64_t, ScreenRect>> placed;
    std::vector<std::uint64_t> hidden;
    std::vector<Emission> emissions;
};

}  // namespace quorvalen::testing
