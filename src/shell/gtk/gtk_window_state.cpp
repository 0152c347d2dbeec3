#include "shell/gtk/gtk_window_state.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quorvalen::gtk {
namespace {

constexpr const char* kTrackedLabelKey = "quorvalen-window-state-label";

std::vector<ScreenRect> monitors_of(GtkWindow* window) {
    std::vector<ScreenRect> monitors;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        monitors.push_back({area.x, area.y, area.width, area.height});
    }
    // The primary monitor first: a window without a usable position is sized for it.
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(primary, &area);
        const auto found = std::find_if(monitors.begin(), monitors.end(), [&](const ScreenRect& r) {
            return r.x == area.x && r.y == area.y && r.width == area.width && r.height == area.height;
        });
        if (found != monitors.end()) std::rotate(monitors.begin(), found, found + 1);
    }
    return monitors;
}

}  // namespace

GtkWindowStateKeeper::GtkWindowStateKeeper(const PathService& paths, WindowStateSettings settings,
                                           std::vector<std::string> own_labels)
    : paths_(paths), settings_(std::move(settings)) {
    if (auto folder = paths_.app_config_dir()) {
        book_ = open_window_state_book(*folder, settings_.file_name, std::move(own_labels));
    } else {
        book_.own_labels = std::move(own_labels);
    }
}

bool GtkWindowStateKeeper::denied(const std::string& label) const {
    return std::find(settings_.denied_labels.begin(), settings_.denied_labels.end(), label) !=
           settings_.denied_labels.end();
}

void GtkWindowStateKeeper::restore(const std::string& label, GtkWindow* window) {
    if (denied(label)) return;
    const auto found = book_.states.find(label);
    if (found == book_.states.end()) return;
    const auto placement = place_on_monitors(found->second, monitors_of(window));
    gtk_window_set_default_size(window, placement.width, placement.height);
    gtk_window_resize(window, placement.width, placement.height);
    if (placement.position) gtk_window_move(window, placement.position->first, placement.position->second);
    if (found->second.maximized) gtk_window_maximize(window);
}

void GtkWindowStateKeeper::track(const std::string& label, GtkWindow* window) {
    if (denied(label)) return;
    g_object_set_data_full(G_OBJECT(window), kTrackedLabelKey, g_strdup(label.c_str()), g_free);
    note_window_opened(book_, label);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

void GtkWindowStateKeeper::on_destroy(GtkWidget* widget, gpointer self) {
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kTrackedLabelKey));
    if (label != nullptr) note_window_closed(static_cast<GtkWindowStateKeeper*>(self)->book_, label);
}

void GtkWindowStateKeeper::remember(GtkWindow* window) {
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kTrackedLabelKey));
    if (label == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
    auto& entry = book_.states[label];
    const GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    const GdkWindowState state =
        gdk_window == nullptr ? GdkWindowState{} : gdk_window_get_state(const_cast<GdkWindow*>(gdk_window));
    entry.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    entry.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    entry.visible = true;
    entry.decorated = gtk_window_get_decorated(window) != FALSE;
    // Size and position are those of the normal state, so that leaving maximized restores them.
    if (entry.maximized || entry.fullscreen) return;
    gtk_window_get_size(window, &entry.width, &entry.height);
    gtk_window_get_position(window, &entry.x, &entry.y);
    entry.prev_x = entry.x;
    entry.prev_y = entry.y;
}

gboolean GtkWindowStateKeeper::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
    static_cast<GtkWindowStateKeeper*>(self)->remember(GTK_WINDOW(widget));
    return FALSE;
}

gboolean GtkWindowStateKeeper::on_state(GtkWidget* widget, GdkEventWindowState*, gpointer self) {
    static_cast<GtkWindowStateKeeper*>(self)->remember(GTK_WINDOW(widget));
    return FALSE;
}

// GDK takes a window's new size and place from the display's configure event as soon as it reads
// the event; the configure-event signal follows later, from the main loop. An exit asked for on
// another channel meanwhile (a signal, the tray's menu over D-Bus) ends the loop first. So read
// all the display has sent up to now, hand it back to the queue in its order, and take each
// window's state as GDK now knows it.
void GtkWindowStateKeeper::catch_up_with_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    gdk_display_sync(display);
    std::vector<GdkEvent*> pending;
    while (GdkEvent* event = gdk_display_get_event(display)) pending.push_back(event);
    for (GdkEvent* event : pending) {
        gdk_display_put_event(display, event);
        gdk_event_free(event);
    }
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) remember(GTK_WINDOW(item->data));
    g_list_free(windows);
}

void GtkWindowStateKeeper::save() {
    catch_up_with_display();
    std::erase_if(book_.states, [&](const auto& entry) { return denied(entry.first); });
    auto folder = paths_.app_config_dir();
    const Status written =
        folder ? save_window_state_book(*folder, settings_.file_name, book_) : Status(fail(folder.error()));
    if (!written) std::fprintf(stderr, "quorvalen: the window state was not saved: %s\n", written.error().c_str());
}

}  // namespace quorvalen::gtk
