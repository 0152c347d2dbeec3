#pragma once
#include <string_view>

#include "shell/second_launch.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

inline constexpr std::string_view kTrayTooltip = "Quorvalen";

// Unminimize, show and focus window main; each failure is dropped and the next step still runs.
void show_main_window(Shell& app);
void hide_main_window(Shell& app);

// "tray-open", "tray-hide" and "tray-quit"; any other id is ignored.
void on_tray_menu_event(Shell& app, std::string_view item_id);

// The second launch's arguments and folder are not used: it only brings window main forward.
void on_second_instance(Shell& app, const SecondLaunch& launch);

// The three items in menu order, the tooltip and on_tray_menu_event.
TraySpec main_tray();

}  // namespace quorvalen
