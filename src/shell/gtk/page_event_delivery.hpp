#pragma once
#include <webkit2/webkit2.h>

#include <string>

namespace quorvalen::gtk {

// Hands the page in `view` one event through the page API's delivery function; `done` and `data`
// as for webkit_web_view_call_async_javascript_function. Main thread only.
void deliver_page_event(WebKitWebView* view, const std::string& event, const std::string& payload_json,
                        GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

}  // namespace quorvalen::gtk
