#include "platform/default_app_launcher.hpp"

#include <gio/gio.h>

namespace quorvalen {

Status open_with_default_app(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = "Could not open " + url;
    if (error != nullptr) text += ": " + std::string(error->message);
    g_clear_error(&error);
    return fail(std::move(text));
}

}  // namespace quorvalen
