#include "overlay_latency_watcher.hpp"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvalen::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A _NET_ACTIVE_WINDOW change as read, and the request for the value it left.
struct ActiveChange {
    Clock::time_point seen;
    xcb_get_property_cookie_t value;
};

}  // namespace

OverlayLatencyWatcher::OverlayLatencyWatcher(const std::string& display_name) {
    connection_ = xcb_connect(display_name.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    constexpr std::string_view name = "_NET_ACTIVE_WINDOW";
    auto* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    if (atom != nullptr) active_window_ = atom->atom;
    std::free(atom);
}

OverlayLatencyWatcher::~OverlayLatencyWatcher() { xcb_disconnect(connection_); }

bool OverlayLatencyWatcher::connected() const {
    return xcb_connection_has_error(connection_) == 0 && active_window_ != 0;
}

void OverlayLatencyWatcher::watch(std::uint32_t overlay) {
    overlay_ = overlay;
    const std::uint32_t root_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &root_events);
    const std::uint32_t overlay_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, overlay_, XCB_CW_EVENT_MASK, &overlay_events);
    round_trip();
}

Microseconds OverlayLatencyWatcher::round_trip() {
    const auto start = Clock::now();
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return Clock::now() - start;
}

xcb_generic_event_t* OverlayLatencyWatcher::next_event(Clock::time_point deadline) {
    while (true) {
        if (auto* event = xcb_poll_for_event(connection_)) return event;
        if (xcb_connection_has_error(connection_) != 0) return nullptr;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return nullptr;
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

void OverlayLatencyWatcher::discard_pending_events() {
    round_trip();
    while (auto* event = xcb_poll_for_event(connection_)) std::free(event);
}

void OverlayLatencyWatcher::activate(std::uint32_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active_window_;
    message.data.data32[0] = 2;  // from a pager: the user's own choice, never refused as focus stealing
    message.data.data32[1] = XCB_CURRENT_TIME;
    char bytes[32] = {};
    static_assert(sizeof(message) == sizeof(bytes));
    std::memcpy(bytes, &message, sizeof(message));
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   bytes);
    xcb_flush(connection_);
}

std::optional<Microseconds> OverlayLatencyWatcher::switch_to(std::uint32_t window, OverlayChange expected,
                                                             std::chrono::milliseconds limit) {
    discard_pending_events();
    activate(window);

    const std::uint8_t wanted = expected == OverlayChange::Shown ? XCB_MAP_NOTIFY : XCB_UNMAP_NOTIFY;
    std::vector<ActiveChange> changes;
    std::optional<Clock::time_point> followed;
    const auto deadline = Clock::now() + limit;
    while (!followed) {
        xcb_generic_event_t* event = next_event(deadline);
        if (event == nullptr) break;
        const auto seen = Clock::now();
        const auto type = static_cast<std::uint8_t>(event->response_type & 0x7f);
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window == root_ && change->atom == active_window_) {
                const auto value = xcb_get_property(connection_, 0, root_, active_window_, XCB_ATOM_WINDOW, 0, 1);
                changes.push_back({seen, value});
                xcb_flush(connection_);
            }
        } else if (type == wanted) {
            // Map and unmap events share the layout up to the window.
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (mapped->window == overlay_) followed = seen;
        }
        std::free(event);
    }

    // The values are read only now, so that no wait for a reply delays an event's time. The window
    // manager writes None before the new window, and a value read late may already be the newer
    // one; so the last change before the map that reads as `window` is the one that named it.
    // Every change was read before the overlay followed: the wait ends there.
    std::optional<Clock::time_point> cause;
    for (const auto& change : changes) {
        auto* reply = xcb_get_property_reply(connection_, change.value, nullptr);
        const bool names_window = reply != nullptr && xcb_get_property_value_length(reply) == 4 &&
                                  *static_cast<const xcb_window_t*>(xcb_get_property_value(reply)) == window;
        std::free(reply);
        if (expected == OverlayChange::Hidden) {
            if (!cause) cause = change.seen;
        } else if (names_window) {
            cause = change.seen;
        }
    }
    if (!followed || !cause) return std::nullopt;
    return *followed - *cause;
}

}  // namespace quorvalen::bench
