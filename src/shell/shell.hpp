#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "shell/autostart.hpp"
#include "shell/event_listeners.hpp"
#include "shell/media_permissions.hpp"
#include "shell/own_events.hpp"
#include "shell/page_ends.hpp"
#include "shell/paths.hpp"
#include "shell/state_registry.hpp"
#include "shell/tray.hpp"
#include "shell/shell_config.hpp"
#include "shell/user_idle.hpp"
#include "shell/window.hpp"
#include "shell/window_makers.hpp"
#include "support/strict_json.hpp"
#include "support/task_runtime.hpp"

namespace quorvalen {

class AccessAuthority;

struct AppIdentity {
    std::string product_name;  // "Quorvalen"
    std::string identifier;
    std::string version;  // e.g. "0.1.31"
    std::string package_name;  // the Debian package that installs the program
};

// The application handle every part of the program is given: windows by label, managed states,
// the UI thread's queue, events to pages, exit, the folders and the platform plugins.
class Shell {
public:
    virtual ~Shell() = default;

    StateRegistry& states() { return states_; }
    template <class T>
    std::shared_ptr<T> state() const {
        return states_.get<T>();
    }

    virtual const AppIdentity& identity() const = 0;

    // Null when no window of that label exists.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() const = 0;

    // Creates a window with its web view; fails when its label is taken.
    virtual Status create_window(WindowConfig config) = 0;

    // Queues the closure on the UI thread. False once the exit sequence has begun; queued
    // closures are then dropped unrun.
    virtual bool run_on_main_thread(std::function<void()> work) = 0;

    // The desktop's monitors, and where the pointer is (physical pixels); the UI thread answers.
    virtual Result<MonitorLayout> monitors() = 0;
    virtual Result<ScreenPoint> cursor_position() = 0;

    // The events each window's page listens to.
    EventListeners& event_listeners() { return listeners_; }

    // The backend reports here when a window's page ends.
    PageEnds& page_ends() { return page_ends_; }

    // The event names no page may emit.
    OwnEvents& own_events() { return own_events_; }

    // The windows pages made, and from which window; the backend ends an entry with its window.
    WindowMakers& window_makers() { return window_makers_; }

    // Microphone and camera decisions of the web views' pages.
    MediaPermissionStore& media_permissions() { return media_permissions_; }

    // Delivers the event to the listeners of the page of the window that has this label now.
    virtual void emit_to(std::string_view window_label, std::string_view event, const Json& payload) = 0;
    // Delivers the event to the listeners of this window's page: to none once the window has
    // closed, even when another window has taken its label since.
    virtual void emit_to(const std::shared_ptr<Window>& window, std::string_view event, const Json& payload) = 0;

    // Ends the event loop through the exit sequence with this code.
    virtual void exit(int code) = 0;
    // The exit sequence, then the same program starts again.
    virtual void restart() = 0;

    // Shows the tray icon until the program ends; the error is the backend's text.
    virtual Status create_tray(TraySpec spec) = 0;

    // The grants IPC calls are checked against, and the opener's scope; null when there are none.
    virtual std::shared_ptr<const AccessAuthority> access_authority() const = 0;

    virtual const PathService& paths() const = 0;
    virtual Autostart& autostart() = 0;
    virtual TaskRuntime& runtime() = 0;
    virtual UserIdle& user_idle() = 0;

private:
    StateRegistry states_;
    EventListeners listeners_;
    PageEnds page_ends_;
    OwnEvents own_events_;
    WindowMakers window_makers_;
    MediaPermissionStore media_permissions_;
};

}  // namespace quorvalen
