#pragma once
#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
    // One piece of a payload given in pieces: `index` of `count`, its text valid UTF-8 on its own.
    PageEventArguments(std::string_view event, std::string payload_piece, int index, int count);
    PageEventArguments(const PageEventArguments& other);
    PageEventArguments& operator=(const PageEventArguments& other);
    ~PageEventArguments();

    // The a{sv} dictionary {"event": s, "payload": s}, and for a piece also {"piece": i, "pieces": i}.
    GVariant* get() const { return arguments_; }
    bool is_piece() const { return piece_; }

private:
    GVariant* arguments_;
    bool piece_ = false;
};

// The largest piece of a payload the engine is handed in one call. Taking in the text (converting
// it, copying it to the web process) costs the UI thread 10 to 20 ms a MiB: the overlay's 8 MiB
// state held it up to 194 ms in one call. A page's own emits are bounded by 1 MiB, so they go whole.
inline constexpr std::size_t kPageEventPieceBytes = std::size_t{1} << 20;

// The arguments that hand the page one event: one set when the payload fits in a piece, which is
// how ordinary events go; else the payload's pieces in order, cut where characters end, each to
// be handed in a call of its own. Made on any thread, like PageEventArguments.
std::vector<PageEventArguments> page_event_pieces(std::string_view event, std::string payload_json,
                                                  std::size_t piece_bytes = kPageEventPieceBytes);

// Hands the page in `view` one event, or one piece of it, through the page API's delivery
// function; `done` and `data` as for webkit_web_view_call_async_javascript_function. The pieces of
// one event must be handed in order, with no other event's pieces between them. Main thread only.
void deliver_page_event(WebKitWebView* view, const PageEventArguments& arguments, GAsyncReadyCallback done = nullptr,
                        gpointer data = nullptr);

}  // namespace quorvalen::gtk
