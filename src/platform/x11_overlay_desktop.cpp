#include "platform/x11_overlay_desktop.hpp"

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/x_resource_reply.hpp"
#include "platform/xcb_reply.hpp"
#include "support/screen_rect.hpp"

namespace quorvalen {
namespace {

template <class T>
using Reply = XcbReply<T>;

// The request's error, if any, belongs to this caller alone and is dropped here. Taken by
// reference: it is read once the reply call that fills it has returned.
template <class T>
Reply<T> take_reply(T* reply, xcb_generic_error_t*& error) {
    std::free(error);
    error = nullptr;
    return Reply<T>(reply);
}

constexpr std::uint32_t kIconicState = 3;            // WM_STATE's first value for a minimised client
constexpr std::uint32_t kOnEveryDesktop = 0xFFFFFFFF;  // _NET_WM_DESKTOP of a sticky window
constexpr std::uint32_t kMaxStateAtoms = 64;

// A property question, asked now and answered by read_cardinals, so that two go out together.
struct PropertyQuestion {
    xcb_get_property_cookie_t cookie;
    std::uint32_t type;
};

PropertyQuestion ask_cardinals(xcb_connection_t* c, std::uint32_t window, std::uint32_t property, std::uint32_t type,
                               std::uint32_t count) {
    return {xcb_get_property(c, 0, window, property, type, 0, count), type};
}

// A property's 32-bit values; none when the request failed (the window is gone), an empty list
// when the window does not carry the property or it has another type or format.
std::optional<std::vector<std::uint32_t>> read_cardinals(xcb_connection_t* c, PropertyQuestion question) {
    xcb_generic_error_t* error = nullptr;
    const auto reply = take_reply(xcb_get_property_reply(c, question.cookie, &error), error);
    if (!reply) return std::nullopt;
    std::vector<std::uint32_t> values;
    if (reply->type != question.type || reply->format != 32) return values;
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    values.resize(length);
    if (length > 0) std::memcpy(values.data(), xcb_get_property_value(reply.get()), length * 4);
    return values;
}

std::optional<std::vector<std::uint32_t>> read_cardinals(xcb_connection_t* c, std::uint32_t window, std::uint32_t property,
                                                         std::uint32_t type, std::uint32_t count) {
    return read_cardinals(c, ask_cardinals(c, window, property, type, count));
}

std::optional<std::uint32_t> first_value(const std::optional<std::vector<std::uint32_t>>& values) {
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::optional<X11OverlayDesktop::Atoms> intern_atoms(xcb_connection_t* c) {
    constexpr std::array<std::string_view, 7> names{"_NET_ACTIVE_WINDOW", "_NET_CURRENT_DESKTOP", "WM_STATE",
                                                    "_NET_WM_STATE",      "_NET_WM_STATE_HIDDEN", "_NET_WM_DESKTOP",
                                                    "_NET_WM_PID"};
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
    }
    std::array<std::uint32_t, names.size()> atoms{};
    bool complete = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        const auto reply = take_reply(xcb_intern_atom_reply(c, cookies[i], &error), error);
        if (!reply) {
            complete = false;
        } else {
            atoms[i] = reply->atom;
        }
    }
    if (!complete) return std::nullopt;
    return X11OverlayDesktop::Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]};
}

// RandR and X-Resource are spoken through raw requests: only their major opcodes and a few minor
// requests are needed.
constexpr std::uint8_t kRandrQueryVersion = 0;
constexpr std::uint8_t kRandrGetMonitors = 42;
constexpr std::uint8_t kXResQueryVersion = 0;
constexpr std::uint8_t kXResQueryClientIds = 4;
constexpr std::size_t kMonitorInfoSize = 24;

// Sends one extension request, whose second byte holds the minor opcode (xcb writes the major one
// and the length), and returns its sequence number; 0 when it could not be sent.
unsigned send_extension_request(xcb_connection_t* c, std::uint8_t major, std::span<std::uint8_t> request) {
    // Two entries before the request are xcb's to use.
    std::array<iovec, 3> parts{};
    parts[2] = {request.data(), request.size()};
    const xcb_protocol_request_t info{1, nullptr, major, 0};
    return xcb_send_request(c, 0, parts.data() + 2, &info);
}

// The reply of a request sent with send_extension_request; null after an error.
Reply<std::uint8_t> wait_for_extension_reply(xcb_connection_t* c, unsigned sequence) {
    if (sequence == 0) return nullptr;
    xcb_generic_error_t* error = nullptr;
    return take_reply(static_cast<std::uint8_t*>(xcb_wait_for_reply(c, sequence, &error)), error);
}

// Sends a 12-byte extension request with two 32-bit words and waits for its reply.
Reply<std::uint8_t> randr_request(xcb_connection_t* c, std::uint8_t major, std::uint8_t minor, std::uint32_t a,
                                  std::uint32_t b) {
    std::array<std::uint8_t, 12> request{};
    request[1] = minor;
    std::memcpy(request.data() + 4, &a, 4);
    std::memcpy(request.data() + 8, &b, 4);
    return wait_for_extension_reply(c, send_extension_request(c, major, request));
}

std::optional<std::uint8_t> extension_opcode(xcb_connection_t* c, std::string_view name) {
    xcb_generic_error_t* error = nullptr;
    const auto extension = take_reply(
        xcb_query_extension_reply(c, xcb_query_extension(c, name.size(), name.data()), &error), error);
    if (!extension || !extension->present) return std::nullopt;
    return extension->major_opcode;
}

std::optional<std::uint8_t> randr_monitors_opcode(xcb_connection_t* c) {
    const auto opcode = extension_opcode(c, "RANDR");
    if (!opcode) return std::nullopt;
    const auto version = randr_request(c, *opcode, kRandrQueryVersion, 1, 5);
    if (!version) return std::nullopt;
    const auto major = read_u32(version.get() + 8);
    const auto minor = read_u32(version.get() + 12);
    if (major < 1 || (major == 1 && minor < 5)) return std::nullopt;
    return opcode;
}

// X-Resource 1.2 answers which process holds a client's connection.
std::optional<std::uint8_t> client_ids_opcode(xcb_connection_t* c) {
    const auto opcode = extension_opcode(c, "X-Resource");
    if (!opcode) return std::nullopt;
    std::array<std::uint8_t, 8> request{};
    request[1] = kXResQueryVersion;
    request[4] = 1;  // the version this client speaks: 1.2
    request[5] = 2;
    const auto version = wait_for_extension_reply(c, send_extension_request(c, *opcode, request));
    if (!version) return std::nullopt;
    const auto major = read_u16(version.get() + 8);
    const auto minor = read_u16(version.get() + 10);
    if (major < 1 || (major == 1 && minor < 2)) return std::nullopt;
    return opcode;
}

// Asks for the process of the client that created `window` (the server takes the client from
// the id's client bits).
unsigned ask_client_pid(xcb_connection_t* c, std::uint8_t opcode, std::uint32_t window) {
    std::array<std::uint8_t, 16> request{};
    request[1] = kXResQueryClientIds;
    const std::uint32_t specs = 1;
    std::memcpy(request.data() + 4, &specs, 4);
    std::memcpy(request.data() + 8, &window, 4);
    std::memcpy(request.data() + 12, &kXResLocalClientPidMask, 4);
    return send_extension_request(c, opcode, request);
}

std::optional<DesktopEvent> desktop_event(const xcb_generic_event_t& event, std::uint32_t root,
                                          const X11OverlayDesktop::Atoms& atoms) {
    // The top bit marks an event another client sent, as window managers do for configures.
    switch (event.response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (e.window == root) {
                if (e.atom == atoms.active_window) return DesktopEvent{DesktopEventKind::ActiveWindowChanged, 0};
                if (e.atom == atoms.current_desktop) return DesktopEvent{DesktopEventKind::DesktopSwitched, 0};
                return std::nullopt;
            }
            if (e.atom == atoms.wm_state || e.atom == atoms.net_wm_state || e.atom == atoms.net_wm_desktop) {
                return DesktopEvent{DesktopEventKind::WindowStateChanged, e.window};
            }
            return std::nullopt;
        }
        case XCB_CONFIGURE_NOTIFY:
            return DesktopEvent{DesktopEventKind::WindowMoved,
                                reinterpret_cast<const xcb_configure_notify_event_t&>(event).window};
        case XCB_MAP_NOTIFY:
            return DesktopEvent{DesktopEventKind::WindowShown,
                                reinterpret_cast<const xcb_map_notify_event_t&>(event).window};
        case XCB_UNMAP_NOTIFY:
            return DesktopEvent{DesktopEventKind::WindowHidden,
                                reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window};
        case XCB_DESTROY_NOTIFY:
            return DesktopEvent{DesktopEventKind::WindowDestroyed,
                                reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window};
        default:
            // Errors of unchecked requests (a followed window already gone) and the rest.
            return std::nullopt;
    }
}

constexpr std::uint32_t kFollowMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

}  // namespace

std::unique_ptr<X11OverlayDesktop> X11OverlayDesktop::connect(const char* display_name) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display_name, &screen_number);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    const auto atoms = screens.rem > 0 ? intern_atoms(c) : std::nullopt;
    if (!atoms) {
        xcb_disconnect(c);
        return nullptr;
    }
    const xcb_screen_t& screen = *screens.data;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, screen.root, XCB_CW_EVENT_MASK, &mask));
    if (error != nullptr) {
        std::free(error);
        xcb_disconnect(c);
        return nullptr;
    }
    const ScreenRect whole{0, 0, screen.width_in_pixels, screen.height_in_pixels};
    return std::unique_ptr<X11OverlayDesktop>(
        new X11OverlayDesktop(c, screen.root, whole, *atoms, randr_monitors_opcode(c), client_ids_opcode(c)));
}

X11OverlayDesktop::X11OverlayDesktop(xcb_connection_t* connection, std::uint32_t root, ScreenRect screen, Atoms atoms,
                                     std::optional<std::uint8_t> randr_opcode,
                                     std::optional<std::uint8_t> client_ids_opcode)
    : connection_(connection),
      root_(root),
      screen_(screen),
      atoms_(atoms),
      randr_opcode_(randr_opcode),
      client_ids_opcode_(client_ids_opcode) {}

X11OverlayDesktop::~X11OverlayDesktop() { xcb_disconnect(connection_); }

std::uint64_t X11OverlayDesktop::foreground_window() {
    // None while no window manager names one, and in the moment between two active windows.
    return first_value(read_cardinals(connection_, root_, atoms_.active_window, XCB_ATOM_WINDOW, 1)).value_or(0);
}

bool X11OverlayDesktop::is_top_level(std::uint64_t window) {
    // The window manager puts WM_STATE on the client windows it manages, and on no others.
    const auto state = read_cardinals(connection_, static_cast<std::uint32_t>(window), atoms_.wm_state,
                                      atoms_.wm_state, 2);
    return state && !state->empty();
}

bool X11OverlayDesktop::is_visible(std::uint64_t window) {
    xcb_generic_error_t* error = nullptr;
    const auto attributes = take_reply(
        xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, static_cast<std::uint32_t>(window)), &error),
        error);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool X11OverlayDesktop::is_iconic(std::uint64_t window) {
    const auto id = static_cast<std::uint32_t>(window);
    const auto wm_question = ask_cardinals(connection_, id, atoms_.wm_state, atoms_.wm_state, 2);
    const auto net_question = ask_cardinals(connection_, id, atoms_.net_wm_state, XCB_ATOM_ATOM, kMaxStateAtoms);
    const auto wm_state = read_cardinals(connection_, wm_question);
    const auto net_state = read_cardinals(connection_, net_question);
    // A window whose state cannot be read counts as minimised: no target.
    if (!wm_state || !net_state) return true;
    if (first_value(wm_state) == kIconicState) return true;
    return std::ranges::find(*net_state, atoms_.net_wm_state_hidden) != net_state->end();
}

std::optional<bool> X11OverlayDesktop::is_cloaked(std::uint64_t window) {
    const auto own_question =
        ask_cardinals(connection_, static_cast<std::uint32_t>(window), atoms_.net_wm_desktop, XCB_ATOM_CARDINAL, 1);
    const auto current_question = ask_cardinals(connection_, root_, atoms_.current_desktop, XCB_ATOM_CARDINAL, 1);
    const auto own = read_cardinals(connection_, own_question);
    const auto current = read_cardinals(connection_, current_question);
    if (!own || !current) return std::nullopt;
    const auto own_desktop = first_value(own);
    const auto current_desktop = first_value(current);
    if (!own_desktop || !current_desktop || *own_desktop == kOnEveryDesktop) return false;
    return *own_desktop != *current_desktop;
}

std::optional<std::uint32_t> X11OverlayDesktop::process_id(std::uint64_t window) {
    const auto id = static_cast<std::uint32_t>(window);
    // Asked together. The property's answer also tells that the window still exists: the server
    // would name the process of whichever client holds the id's client bits now.
    const auto claimed_question = ask_cardinals(connection_, id, atoms_.net_wm_pid, XCB_ATOM_CARDINAL, 1);
    const unsigned owner_question = client_ids_opcode_ ? ask_client_pid(connection_, *client_ids_opcode_, id) : 0;
    const auto claimed = read_cardinals(connection_, claimed_question);
    const auto owner = wait_for_extension_reply(connection_, owner_question);
    if (!claimed) return std::nullopt;
    if (owner) {
        const std::size_t size = kXReplyHeader + std::size_t{read_u32(owner.get() + 4)} * 4;
        // What the server knows wins; any client may write _NET_WM_PID.
        if (const auto pid = local_client_pid({owner.get(), size})) return pid;
    }
    const auto pid = first_value(claimed);
    if (!pid || *pid == 0) return std::nullopt;
    return pid;
}

std::optional<ScreenRect> X11OverlayDesktop::client_area(std::uint64_t window) {
    const auto id = static_cast<std::uint32_t>(window);
    const auto geometry_cookie = xcb_get_geometry(connection_, id);
    const auto origin_cookie = xcb_translate_coordinates(connection_, id, root_, 0, 0);
    xcb_generic_error_t* error = nullptr;
    const auto geometry = take_reply(xcb_get_geometry_reply(connection_, geometry_cookie, &error), error);
    const auto origin = take_reply(xcb_translate_coordinates_reply(connection_, origin_cookie, &error), error);
    if (!geometry || !origin) return std::nullopt;
    last_client_window_ = id;
    last_client_ = ScreenRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    return last_client_;
}

std::optional<ScreenRect> X11OverlayDesktop::monitor_area(std::uint64_t window) {
    if (last_client_window_ != window && !client_area(window)) return std::nullopt;
    if (!randr_opcode_) return screen_;
    const auto all = monitors();
    return monitor_for_window(last_client_, all);
}

std::vector<ScreenRect> X11OverlayDesktop::monitors() {
    std::vector<ScreenRect> out;
    const auto reply = randr_request(connection_, *randr_opcode_, kRandrGetMonitors, root_, 1);
    if (!reply) return out;
    const std::size_t length = kXReplyHeader + std::size_t{read_u32(reply.get() + 4)} * 4;
    const std::uint32_t count = read_u32(reply.get() + 12);
    std::size_t at = kXReplyHeader;
    for (std::uint32_t i = 0; i < count && at + kMonitorInfoSize <= length; ++i) {
        const std::uint8_t* info = reply.get() + at;
        const auto outputs = read_u16(info + 6);
        out.push_back(ScreenRect{static_cast<std::int16_t>(read_u16(info + 8)),
                                 static_cast<std::int16_t>(read_u16(info + 10)), read_u16(info + 12),
                                 read_u16(info + 14)});
        at += kMonitorInfoSize + std::size_t{outputs} * 4;
    }
    return out;
}

int X11OverlayDesktop::fd() const { return xcb_get_file_descriptor(connection_); }

bool X11OverlayDesktop::read_events(std::vector<DesktopEvent>& out) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
        const Reply<xcb_generic_event_t> event(raw);
        if (const auto mapped = desktop_event(*event, root_, atoms_)) out.push_back(*mapped);
    }
    return xcb_connection_has_error(connection_) == 0;
}

void X11OverlayDesktop::follow_windows(std::uint64_t tracked, std::uint64_t active) {
    const std::uint32_t wanted[2] = {static_cast<std::uint32_t>(tracked), static_cast<std::uint32_t>(active)};
    const auto is_wanted = [&](std::uint32_t w) { return w != 0 && (w == wanted[0] || w == wanted[1]); };
    const std::uint32_t none = 0;
    for (const auto window : followed_) {
        if (window != 0 && !is_wanted(window)) {
            xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &none);
        }
    }
    // Selected again on every look; an error for a window already gone arrives as an event and is
    // dropped there.
    for (const auto window : wanted) {
        if (window != 0) xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &kFollowMask);
    }
    followed_[0] = wanted[0];
    followed_[1] = wanted[1];
    xcb_flush(connection_);
}

bool X11OverlayDesktop::round_trip() {
    xcb_generic_error_t* error = nullptr;
    return take_reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), &error), error) !=
           nullptr;
}

OverlayDesktopConnector x11_overlay_desktop_connector() {
    return []() -> std::unique_ptr<OverlayDesktop> { return X11OverlayDesktop::connect(); };
}

}  // namespace quorvalen
