#pragma once
#include <memory>
#include <string>

#include "voice_overlay/overlay_store.hpp"
#include "voice_overlay/shell_overlay_port.hpp"

namespace quorvalen {

// The overlay window's creator as the program runs it: the shell backend's overlay window with
// the embedded request filter, the placement's page-load handler and window operations, and the
// events thread on an X11 connection of its own.
OverlayWindowCreator program_overlay_window_creator(std::shared_ptr<ShellOverlayPort> port,
                                                    std::string main_browser_arguments);

}  // namespace quorvalen
