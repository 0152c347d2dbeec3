#include "platform/file_manager_reveal.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "platform/session_bus.hpp"

namespace quorvalen {
namespace {

// One request, owned by whichever asynchronous step runs; the timer only cancels it.
struct RevealRequest {
    std::vector<std::string> paths;
    FileManagerRevealSettings settings;
    std::function<void(Status)> done;
    GCancellable* cancellable = g_cancellable_new();
    GSource* timer = nullptr;
    GDBusConnection* bus = nullptr;

    ~RevealRequest() {
        if (timer != nullptr) {
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        if (bus != nullptr) {
            g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_object_unref(cancellable);
    }
};

using RequestPtr = std::unique_ptr<RevealRequest>;

std::string file_uri(const std::string& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri == nullptr ? std::string() : std::string(uri);
    g_free(uri);
    return text;
}

std::string folder_of(const std::string& path) {
    char* folder = g_path_get_dirname(path.c_str());
    std::string text(folder);
    g_free(folder);
    return text;
}

// Opens each folder that holds an item, once.
Status open_each_folder(const RevealRequest& request) {
    std::vector<std::string> opened;
    for (const auto& path : request.paths) {
        const auto folder = folder_of(path);
        if (std::find(opened.begin(), opened.end(), folder) != opened.end()) continue;
        if (auto shown = request.settings.open_folder(file_uri(folder)); !shown) return fail(shown.error());
        opened.push_back(folder);
    }
    return {};
}

// Each launch waits for a program to start, so the folders open off the calling thread.
void open_folders(RequestPtr request) {
    std::shared_ptr<RevealRequest> shared(std::move(request));
    launch_off_thread([shared] { return open_each_folder(*shared); },
                      [shared](Status opened) { shared->done(std::move(opened)); });
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    RequestPtr request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    g_clear_error(&error);
    if (reply == nullptr) return open_folders(std::move(request));
    g_variant_unref(reply);
    request->done({});
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    RequestPtr request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    request->bus = g_dbus_connection_new_for_address_finish(result, &error);
    g_clear_error(&error);
    if (request->bus == nullptr) return open_folders(std::move(request));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : request->paths) g_variant_builder_add(&uris, "s", file_uri(path).c_str());
    const auto limit = static_cast<int>(request->settings.limit.count());
    GCancellable* cancellable = request->cancellable;
    GDBusConnection* bus = request->bus;
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, limit, cancellable, on_shown, request.release());
}

}  // namespace

void reveal_in_file_manager(std::vector<std::string> paths, FileManagerRevealSettings settings,
                            std::function<void(Status)> done) {
    auto request = std::make_unique<RevealRequest>();
    request->paths = std::move(paths);
    request->settings = std::move(settings);
    request->done = std::move(done);
    // Connecting has no limit of its own: a bus that takes the connection and never answers would
    // hold the page's call forever.
    request->timer = g_timeout_source_new(static_cast<guint>(request->settings.limit.count()));
    g_source_set_callback(
        request->timer,
        [](gpointer cancellable) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
            return G_SOURCE_REMOVE;
        },
        request->cancellable, nullptr);
    g_source_attach(request->timer, g_main_context_get_thread_default());
    // A connection of its own: the shared one ends the program when the bus goes away.
    const std::string address =
        request->settings.bus_address.empty() ? session_bus_address() : request->settings.bus_address;
    if (address.empty()) return open_folders(std::move(request));
    GCancellable* cancellable = request->cancellable;
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, on_connected, request.release());
}

}  // namespace quorvalen
