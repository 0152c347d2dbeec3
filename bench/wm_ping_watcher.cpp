#include "wm_ping_watcher.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quorvalen::bench {
namespace {

constexpr auto kAnswerBound = std::chrono::seconds(10);

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
}

// The answer to the ping numbered `serial`, or false at the deadline. The toolkit answers by
// sending the message back to the root window.
bool await_answer(xcb_connection_t* connection, xcb_atom_t ping, std::uint32_t serial,
                  std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        while (auto* event = xcb_poll_for_event(connection)) {
            bool ours = false;
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                ours = message->format == 32 && message->data.data32[0] == ping && message->data.data32[1] == serial;
            }
            std::free(event);
            if (ours) return true;
        }
        if (xcb_connection_has_error(connection) != 0) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

}  // namespace

WmPingWatcher::WmPingWatcher(const std::string& display_name, std::uint32_t window, std::chrono::milliseconds interval)
    : interval_(interval) {
    xcb_connection_t* connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t root_events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &root_events);
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(connection, "_NET_WM_PING");
    connected_ = protocols != 0 && ping != 0;
    if (!connected_) {
        xcb_disconnect(connection);
        return;
    }
    thread_ = std::thread([=, this] { run(connection, window, protocols, ping); });
}

WmPingWatcher::~WmPingWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void WmPingWatcher::run(void* opaque, std::uint32_t window, std::uint32_t protocols, std::uint32_t ping) {
    auto* connection = static_cast<xcb_connection_t*>(opaque);
    for (std::uint32_t serial = 1; !stop_; ++serial) {
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof message);
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols;
        message.data.data32[0] = ping;
        message.data.data32[1] = serial;
        message.data.data32[2] = window;
        const auto sent = Clock::now();
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
        {
            std::lock_guard lock(mutex_);
            unanswered_since_ = sent;
        }
        const bool answered = await_answer(connection, ping, serial, sent + kAnswerBound);
        const auto answer = answered ? Clock::now() - sent : Clock::duration(kAnswerBound);
        {
            std::lock_guard lock(mutex_);
            samples_.push_back({sent, std::chrono::duration_cast<std::chrono::microseconds>(answer)});
            unanswered_since_.reset();
        }
        std::this_thread::sleep_until(sent + interval_);
    }
    xcb_disconnect(connection);
}

std::vector<WmPingWatcher::Sample> WmPingWatcher::samples(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    std::vector<Sample> picked;
    for (const auto& sample : samples_) {
        if (sample.sent >= from && sample.sent < to) picked.push_back(sample);
    }
    if (unanswered_since_ && *unanswered_since_ >= from && *unanswered_since_ < to) {
        const auto waited = Clock::now() - *unanswered_since_;
        picked.push_back({*unanswered_since_, std::chrono::duration_cast<std::chrono::microseconds>(waited)});
    }
    return picked;
}

PingFigures ping_figures(std::vector<WmPingWatcher::Sample> samples) {
    PingFigures figures;
    figures.count = samples.size();
    if (samples.empty()) return figures;
    std::vector<double> ms;
    for (const auto& sample : samples) ms.push_back(std::chrono::duration<double, std::milli>(sample.answer).count());
    std::sort(ms.begin(), ms.end());
    figures.median = ms[ms.size() / 2];
    figures.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    figures.max = ms.back();
    return figures;
}

}  // namespace quorvalen::bench
