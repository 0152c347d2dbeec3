// The overlay web view's request filter. The overlay's engine context alone loads it into its web
// process, where it sees every load a page of the overlay tries (fetches, images, scripts, style
// sheets, beacons, event streams, data URLs) before it leaves the process. A request the overlay
// may not make is sent to the asset scheme's reserved path, which answers an empty 403.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "shell/ipc/ipc_protocol.hpp"
#include "shell/overlay_window.hpp"
#include "support/url.hpp"
#include "voice_overlay/overlay_trust.hpp"

namespace {

const std::string& forbidden_target() {
    static const std::string target =
        std::string(quorvalen::kAppScheme) + "://localhost" + std::string(quorvalen::kForbiddenRequestPath);
    return target;
}

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    const auto url = uri == nullptr ? std::nullopt : quorvalen::parse_url(uri);
    if (!url || !quorvalen::is_allowed_overlay_request(*url)) {
        webkit_uri_request_set_uri(request, forbidden_target().c_str());
    }
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    // The program refuses to show the overlay until it has heard this.
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(std::string(quorvalen::kRequestFilterReadyMessage).c_str(), nullptr), nullptr,
        nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
