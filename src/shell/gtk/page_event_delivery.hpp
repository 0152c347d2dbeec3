#pragma once
#include <glib.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace quorvalen::gtk {

// The arguments of the page API's delivery function for one event: its name and its JSON payload
// as text, laid out as the engine reads them. Made on any thread, so that the payload (up to the
// overlay's whole state, about 8 MiB) is taken in where it was written and the UI thread only
// hands the engine what it gets. Immutable once made; its last copy frees it, on whichever thread
// lets go of it.
class PageEventArguments {
public:
    // Takes the text over without copying or checking it again: it must be JSON as this program
    // writes it, valid UTF-8 without a NUL byte (JSON writes U+0000 as an escape).
    PageEventArguments(std::string_view event, std::string payload_json);
    PageEventArguments(const PageEventArguments& other);
    PageEventArguments& operator=(const PageEventArguments& other);
    ~PageEventArguments();

    // The a{sv} dictionary {"event": s, "payload": s}.
    GVariant* get() const { return arguments_; }

private:
    GVariant* arguments_;
};

// Hands the page in `view` one event through the page API's delivery function; `done` and `data`
// as for webkit_web_view_call_async_javascript_function. Main thread only.
void deliver_page_event(WebKitWebView* view, const PageEventArguments& arguments, GAsyncReadyCallback done = nullptr,
                        gpointer data = nullptr);

}  // namespace quorvalen::gtk
