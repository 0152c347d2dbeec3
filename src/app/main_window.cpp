#include "app/main_window.hpp"

namespace quorvalen {

void show_main_window(Shell& app) {
    const auto window = app.window(kMainWindowLabel);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void hide_main_window(Shell& app) {
    if (const auto window = app.window(kMainWindowLabel)) (void)window->hide();
}

void on_tray_menu_event(Shell& app, std::string_view item_id) {
    if (item_id == "tray-open") {
        show_main_window(app);
    } else if (item_id == "tray-hide") {
        hide_main_window(app);
    } else if (item_id == "tray-quit") {
        app.exit(0);
    }
}

void on_second_instance(Shell& app, const SecondLaunch& launch) {
    (void)launch;
    show_main_window(app);
}

TraySpec main_tray() {
    TraySpec spec;
    spec.items = {
        {"tray-open", "Open Quorvalen", true},
        {"tray-hide", "Hide window", true},
        {"tray-quit", "Quit Quorvalen", true},
    };
    spec.tooltip = std::string(kTrayTooltip);
    spec.on_menu_event = on_tray_menu_event;
    return spec;
}

}  // namespace quorvalen
