#include "voice_overlay/overlay_events_thread.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/overlay_texts.hpp"

namespace quorvalen {
namespace {

// The record the events of this thread go to; written only at the thread's start and end.
thread_local std::weak_ptr<OverlayNativeState> event_tracker;

// The window the overlay draws into is never followed: its own moves would hide it.
std::uint64_t unless_overlay(std::uint64_t window, const OverlayNativeState& state) {
    return window == state.overlay_window.load() ? 0 : window;
}

std::uint64_t track_and_follow(OverlayNativeState& state, OverlayDesktop& desktop, const RunningGameFinder& find_game) {
    const auto active = track_foreground_window(state, desktop, find_game);
    desktop.follow_windows(unless_overlay(state.tracked_window.load(), state), unless_overlay(active, state));
    return active;
}

enum class LoopEnd { Stopped, Broken };

LoopEnd run_event_loop(OverlayNativeState& state, OverlayDesktop& desktop, const RunningGameFinder& find_game,
                       std::uint64_t last_active) {
    std::vector<DesktopEvent> events;
    for (;;) {
        // Events read while the look waited for replies are queued already and would not wake
        // the poll, so they are handled before every wait.
        events.clear();
        if (!desktop.read_events(events)) return state.stopped.load() ? LoopEnd::Stopped : LoopEnd::Broken;
        for (const auto& event : events) on_overlay_window_event(event, last_active);
        if (state.stopped.load()) return LoopEnd::Stopped;

        pollfd fds[2] = {{desktop.fd(), POLLIN, 0}, {state.events_queue.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return LoopEnd::Broken;
        }
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) return LoopEnd::Broken;
        if ((fds[1].revents & POLLIN) != 0 && state.events_queue.take() > 0) {
            if (state.stopped.load()) return LoopEnd::Stopped;
            // Cleared first, so a change seen during the look wakes the thread once more.
            state.wake_pending.store(false);
            last_active = track_and_follow(state, desktop, find_game);
        }
    }
}

}  // namespace

void install_overlay_event_tracker(const std::shared_ptr<OverlayNativeState>& state) { event_tracker = state; }

OverlayEventAction overlay_event_action(DesktopEvent event, std::uint64_t tracked_window,
                                        std::uint64_t last_active_window) {
    switch (event.kind) {
        case DesktopEventKind::ActiveWindowChanged:
            return {SwitchingChange::Clear, true};
        case DesktopEventKind::DesktopSwitched:
            return {SwitchingChange::Set, true};
        default:
            break;
    }
    const bool followed =
        event.window != 0 && (event.window == tracked_window || event.window == last_active_window);
    return {SwitchingChange::Keep, followed};
}

void on_overlay_window_event(DesktopEvent event, std::uint64_t last_active_window) {
    const auto state = event_tracker.lock();
    if (!state || state->stopped.load()) return;
    const auto action = overlay_event_action(event, state->tracked_window.load(), last_active_window);
    if (action.switching == SwitchingChange::Set) state->switching.store(true);
    if (action.switching == SwitchingChange::Clear) state->switching.store(false);
    if (!action.take) return;
    state->target_stale.store(true);
    hide_overlay_window(*state);
    wake_overlay_events(*state);
}

void run_overlay_window_events(OverlayEventsStart start) {
    (void)::pthread_setname_np(::pthread_self(), kOverlayEventsSystemThreadName);
    const auto record = std::move(start.state);
    auto& state = *record;
    // Set before anything can fail, so wakes posted meanwhile wait in the queue.
    state.events_thread_id.store(static_cast<std::uint32_t>(::gettid()));
    install_overlay_event_tracker(record);

    // What the desktop's clients and the process table hold is read here; whatever that throws
    // ends this thread as a broken connection would, never the program.
    std::unique_ptr<OverlayDesktop> desktop;
    bool reported = false;
    LoopEnd end = LoopEnd::Broken;
    try {
        // Without its queue the thread could never be told to stop.
        if (state.events_queue.fd() >= 0 && start.connect) desktop = start.connect();
        if (desktop) {
            start.started.set_value(true);
            reported = true;
            const auto last_active = track_and_follow(state, *desktop, start.find_game);
            end = run_event_loop(state, *desktop, start.find_game, last_active);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvalen: the thread %.*s ended on an error: %s\n",
                     static_cast<int>(kOverlayEventsThreadName.size()), kOverlayEventsThreadName.data(), error.what());
    } catch (...) {
        std::fprintf(stderr, "quorvalen: the thread %.*s ended on an error\n",
                     static_cast<int>(kOverlayEventsThreadName.size()), kOverlayEventsThreadName.data());
    }

    desktop.reset();
    state.events_thread_id.store(0);
    install_overlay_event_tracker(nullptr);
    if (!reported) {
        start.started.set_value(false);
        return;
    }
    hide_overlay_window(state);
    // The stop ends the thread silently; any other end leaves the overlay hidden for the run.
    if (end == LoopEnd::Broken && !state.stopped.load()) {
        record_overlay_error(state, kOverlayEventsStopped);
        request_overlay_update(state);
    }
}

}  // namespace quorvalen
