#include "shell/gtk/gtk_desktop.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>

#include "shell/plugins/window/desktop_theme.hpp"

namespace quorvalen::gtk {

MonitorInfo monitor_info(GdkMonitor* monitor) {
    // GDK gives application pixels; the pages get physical ones.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle work_area{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    const char* model = gdk_monitor_get_model(monitor);
    return MonitorInfo{
        .name = model == nullptr ? std::string() : std::string(model),
        .position = {geometry.x * scale, geometry.y * scale},
        .size = {geometry.width * scale, geometry.height * scale},
        .work_area_position = {work_area.x * scale, work_area.y * scale},
        .work_area_size = {work_area.width * scale, work_area.height * scale},
        .scale_factor = static_cast<double>(scale),
    };
}

MonitorLayout monitor_layout(GdkDisplay* display) {
    MonitorLayout layout;
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, index);
        if (monitor == nullptr) continue;
        if (gdk_monitor_is_primary(monitor)) layout.primary = layout.monitors.size();
        layout.monitors.push_back(monitor_info(monitor));
    }
    return layout;
}

Result<ScreenPoint> pointer_position(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return fail("The pointer position needs an X11 display.");
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    ::Window root = 0;
    ::Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(xdisplay, DefaultRootWindow(xdisplay), &root, &child, &root_x, &root_y, &window_x, &window_y,
                       &mask)) {
        return fail("The pointer is on another screen.");
    }
    return ScreenPoint{root_x, root_y};
}

Theme gtk_desktop_theme(GtkSettings* settings) {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const char* override_theme = std::getenv("GTK_THEME");
    const Theme answer = desktop_theme(prefer_dark != FALSE, theme == nullptr ? "" : theme,
                                       override_theme == nullptr ? std::nullopt
                                                                 : std::optional<std::string_view>(override_theme));
    g_free(theme);
    return answer;
}

}  // namespace quorvalen::gtk
