#pragma once
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "shell/window_event.hpp"

namespace quorvalen {

inline constexpr std::string_view kFocusGainedScript =
    "window.dispatchEvent(new CustomEvent('quorvalen:native-focus-changed',{detail:{focused:true}}));";
inline constexpr std::string_view kFocusLostScript =
    "window.dispatchEvent(new CustomEvent('quorvalen:native-focus-changed',{detail:{focused:false}}));";

// Tells the page of the window with that label whether its window has the focus; nothing when
// there is no such window, and a failed evaluation is dropped.
void dispatch_focus_event(Shell& app, std::string_view window_label, bool focused);

// Close to tray, the end of window main and focus changes; the overlay window's events are ignored.
void on_main_window_event(Shell& app, Window& window, WindowEvent& event);

// A new page starting to load in window main; a remote page that failed to load is replaced by
// the failed-load page.
void on_main_page_load(Shell& app, const std::string& window_label, const PageLoad& load);

}  // namespace quorvalen
