#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell_builder.hpp"
#include "support/result.hpp"

namespace quorvalen {

// One notification as the desktop's notification service takes it.
struct DesktopNotification {
    // The program's name, as the desktop shows it.
    std::string app_name;
    std::string title;
    std::string body;
    // The service's id of the notification this one replaces on screen; 0 for a new one.
    std::uint32_t replaces_id = 0;
    // An icon name of the desktop's icon theme; empty for the service's default.
    std::string app_icon;
    // Action key and label, in order; the key "default" is a click on the notification itself.
    std::vector<std::pair<std::string, std::string>> actions;
    // 0 low, 1 normal, 2 critical; the service's default when absent.
    std::optional<std::uint8_t> urgency;
    // A sound name of the desktop's sound theme; empty for none.
    std::string sound_name;
    bool suppress_sound = false;
};

// What the service says about a notification it shows.
struct NotifierSignal {
    enum class Kind { ActionInvoked, Closed };
    Kind kind = Kind::Closed;
    std::uint32_t id = 0;
    // ActionInvoked: the key of the chosen action.
    std::string action_key;
    // Closed: 1 expired, 2 dismissed by the user, 3 closed by a call, 4 other.
    std::uint32_t reason = 0;
};

// The desktop's notification service. Every call is bounded in time: a service that does not
// answer gives an error, never a wait without end.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Blocks until the service has taken the notification (its id) or refused it.
    virtual Result<std::uint32_t> notify(const DesktopNotification& notification) = 0;
    // Takes a notification off the screen.
    virtual Status close(std::uint32_t id) = 0;
    // Called on a thread of the notifier's own for every signal of the service.
    virtual void set_signal_handler(std::function<void(const NotifierSignal&)> handler) = 0;
};

// "plugin:notification|…": notifications shown, replaced, listed and removed through the
// service, action types and channels kept for the run, and the service's clicks and dismissals
// passed to the pages' listeners. The desktop asks no per-program permission, so permission is
// always granted; a notification fails where no service runs.
ShellPlugin notification_plugin(std::shared_ptr<Notifier> notifier);

}  // namespace quorvalen
