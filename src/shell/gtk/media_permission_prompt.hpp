#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/media_permissions.hpp"

namespace quorvalen::gtk {

// Answers a page's microphone or camera request from the store, or asks the user when the store
// has no decision for the page's origin, and keeps the answer. Other requests are left to the
// engine (false).
bool answer_media_request(GtkWindow* parent, const std::string& origin, MediaPermissionStore& store,
                          WebKitPermissionRequest* request);

}  // namespace quorvalen::gtk
