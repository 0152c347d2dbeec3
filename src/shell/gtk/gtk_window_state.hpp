#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/paths.hpp"
#include "shell/plugins/window_state/window_state_book.hpp"
#include "shell/shell_builder.hpp"

namespace quorvalen::gtk {

// Keeps size, position and maximized state of the windows across runs in the window-state file
// of the per-user settings folder: those of the program's own windows, of the open ones and of the
// windows closed most recently. Windows with a denied label are neither stored nor restored.
// Main thread only.
class GtkWindowStateKeeper {
public:
    GtkWindowStateKeeper(const PathService& paths, WindowStateSettings settings, std::vector<std::string> own_labels);

    // Before the window is first shown: its stored size, position and maximized state.
    void restore(const std::string& label, GtkWindow* window);
    // Follows the window's changes until it is destroyed.
    void track(const std::string& label, GtkWindow* window);
    // Writes the file with each window's state as the display last reported it; a failure is
    // reported on standard error and otherwise dropped.
    void save();

private:
    bool denied(const std::string& label) const;
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    void remember(GtkWindow* window);
    void catch_up_with_display();

    const PathService& paths_;
    WindowStateSettings settings_;
    WindowStateBook book_;
};

}  // namespace quorvalen::gtk
