#pragma once
#include <gtk/gtk.h>

#include "shell/window.hpp"
#include "support/result.hpp"

namespace quorvalen::gtk {

// The desktop as GDK sees it, in physical pixels. Main thread only.

MonitorInfo monitor_info(GdkMonitor* monitor);
MonitorLayout monitor_layout(GdkDisplay* display);
// Where the X pointer is on the screen.
Result<ScreenPoint> pointer_position(GdkDisplay* display);
// Light or dark, from the GTK settings (and GTK_THEME, which overrides the theme setting).
Theme gtk_desktop_theme(GtkSettings* settings);

}  // namespace quorvalen::gtk
