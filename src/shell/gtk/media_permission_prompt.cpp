#include "shell/gtk/media_permission_prompt.hpp"

#include <vector>

namespace quorvalen::gtk {
namespace {

struct PendingPrompt {
    MediaPermissionStore& store;
    std::string origin;
    std::vector<MediaKind> kinds;
    WebKitPermissionRequest* request;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<PendingPrompt*>(data);
    if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
        const auto state = response == GTK_RESPONSE_ACCEPT ? PermissionState::Allow : PermissionState::Deny;
        // A decision the file could not keep still holds for this run.
        for (const auto kind : pending->kinds) (void)pending->store.set(pending->origin, kind, state);
    }
    // Closing the question without an answer denies this request only.
    if (response == GTK_RESPONSE_ACCEPT) {
        webkit_permission_request_allow(pending->request);
    } else {
        webkit_permission_request_deny(pending->request);
    }
    g_object_unref(pending->request);
    delete pending;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

bool answer_media_request(GtkWindow* parent, const std::string& origin, MediaPermissionStore& store,
                          WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return false;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<MediaKind> kinds;
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(MediaKind::Microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(MediaKind::Camera);
    // Pages without an origin of their own (opaque, local files) get no devices.
    if (kinds.empty() || origin.empty() || origin == "null") {
        webkit_permission_request_deny(request);
        return true;
    }

    bool all_allowed = true;
    for (const auto kind : kinds) {
        const auto state = store.get(origin, kind);
        if (state == PermissionState::Deny) {
            webkit_permission_request_deny(request);
            return true;
        }
        all_allowed = all_allowed && state == PermissionState::Allow;
    }
    if (all_allowed) {
        webkit_permission_request_allow(request);
        return true;
    }

    const char* what = kinds.size() == 2 ? "your microphone and camera"
                       : kinds.front() == MediaKind::Microphone ? "your microphone"
                                                                : "your camera";
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "Allow %s to use %s?", origin.c_str(), what);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Block", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT, nullptr);
    auto* pending = new PendingPrompt{store, origin, kinds, WEBKIT_PERMISSION_REQUEST(g_object_ref(request))};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_widget_show(dialog);
    return true;
}

}  // namespace quorvalen::gtk
