#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugins/notification/notification_options.hpp"
#include "shell/plugins/notification/notifications.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// How many shown notifications are remembered; a service that restarts forgets its notifications
// without a word, so the oldest records give way.
inline constexpr std::size_t kMaxActiveNotifications = 256;
// Listener registrations per window.
inline constexpr std::size_t kMaxNotificationListeners = 64;

// The two events pages may listen to through register_listener: a notification was shown, and
// the user clicked it ("tap"), chose one of its actions (the action's id) or dismissed it
// ("dismiss").
inline constexpr std::string_view kNotificationShownEvent = "notification";
inline constexpr std::string_view kNotificationActionEvent = "actionPerformed";

// The notifications, action types, channels and listeners of one run, between the pages and the
// desktop's notification service. Safe to use from any thread; calls to the service are made
// without holding the lock.
class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
public:
    explicit NotificationCenter(std::shared_ptr<Notifier> notifier);

    // Checks what a notification refers to (its channel and action type) without showing it.
    Status check(const NotificationOptions& options) const;
    // Shows the notification, replacing the shown one of the same id; the id pages know it by.
    Result<std::int32_t> show(Shell& app, const NotificationOptions& options);
    // The notifications shown in this run and not closed since, oldest first.
    Json active() const;
    // Takes the notifications of these ids off the screen, every one when none are named. Ids
    // that are not shown are passed over.
    Status remove_active(const std::optional<std::vector<std::int32_t>>& ids);

    // A type of the same id replaces the one registered before.
    void register_action_types(std::vector<NotificationActionType> types);
    Status register_listener(Shell& app, const std::string& window_label, const std::string& event,
                             const std::string& handler);
    // Whether a listener of any page hears notifications under that event name.
    bool sends_event(std::string_view event) const;

    // A channel of the same id replaces the one created before.
    Status create_channel(NotificationChannel channel);
    void delete_channel(const std::string& id);
    Json channels() const;

    // The service's word on one of its notifications.
    void on_signal(const NotifierSignal& signal);

private:
    struct Shown {
        std::int32_t id = 0;
        std::uint32_t service_id = 0;
        NotificationOptions options;
        // The user acted on it; its closing is no dismissal.
        bool acted = false;
    };
    struct Listener {
        std::string window_label;
        std::string event;
        std::string handler;
    };

    Status check_locked(const NotificationOptions& options) const;
    DesktopNotification desktop_form(const NotificationOptions& options) const;
    std::int32_t next_free_id();
    void emit(std::string_view event, const Json& payload);

    std::shared_ptr<Notifier> notifier_;
    mutable std::mutex mutex_;
    Shell* app_ = nullptr;
    std::int32_t last_generated_id_ = 0;
    std::deque<Shown> shown_;
    std::map<std::string, NotificationActionType> action_types_;
    std::vector<NotificationChannel> channels_;
    std::vector<Listener> listeners_;
};

}  // namespace quorvalen
