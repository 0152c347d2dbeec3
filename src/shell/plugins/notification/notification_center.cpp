/*
 * Turns a page's notification options into requests to the desktop service, and the service's
 * signals back into page events. show checks the options, settles the id and builds the request
 * under the mutex, calls the notifier unlocked, then locks again to record the page's id beside
 * the service's. on_signal finds that record by the service's id, and emit passes the event to the
 * listeners registered for it. Channels and action types must be registered before a notification
 * names them. check_locked, desktop_form and next_free_id expect the mutex held; emit takes it
 * itself and must be called without it.
 */
#include "shell/plugins/notification/notification_center.hpp"

#include <algorithm>
#include <limits>

#include "shell/plugins/core/event_name.hpp"

namespace quorvalen {
namespace {

// Importance none, min and low are quiet; high asks for the user's attention.
std::uint8_t urgency_of(int importance) {
    // Any number is accepted: 2 and below give 0, 3 gives 1, and 4 and above give 2.
    if (importance <= 2) return 0;
    return importance == 3 ? 1 : 2;
}

// The service's key for a click on the notification itself.
constexpr std::string_view kClickKey = "default";
constexpr std::uint32_t kDismissedByUser = 2;

}  // namespace

NotificationCenter::NotificationCenter(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}

// The answer holds only for the moment: a channel may be deleted right after, so show checks again
// under its own lock.
Status NotificationCenter::check(const NotificationOptions& options) const {
    std::lock_guard lock(mutex_);
    return check_locked(options);
}

Status NotificationCenter::check_locked(const NotificationOptions& options) const {
    if (options.channel_id && std::ranges::none_of(channels_, [&](const auto& c) { return c.id == *options.channel_id; })) {
        return fail("The notification channel " + *options.channel_id + " does not exist; create it first.");
    }
    if (options.action_type_id && !action_types_.contains(*options.action_type_id)) {
        return fail("The notification action type " + *options.action_type_id + " is not registered.");
    }
    return {};
}

// Call only after check_locked passed under the same lock: the action type is fetched with at(),
// which throws when it is missing, and the channel iterator is used without a test for the end.
DesktopNotification NotificationCenter::desktop_form(const NotificationOptions& options) const {
    DesktopNotification out;
    out.title = options.title;
    out.body = options.body;
    out.app_icon = options.icon.value_or("");
    // Offered with an empty title so that a click on the notification itself can come back as an
    // invoked action; on_signal reports this key as "tap".
    out.actions.emplace_back(kClickKey, "");
    if (options.action_type_id) {
        for (const auto& action : action_types_.at(*options.action_type_id).actions) {
            out.actions.emplace_back(action.id, action.title);
        }
    }
    if (options.channel_id) {
        const auto channel = std::ranges::find_if(channels_, [&](const auto& c) { return c.id == *options.channel_id; });
        out.urgency = urgency_of(channel->importance);
        out.sound_name = channel->sound.value_or("");
    }
    // The order sets the precedence: the channel's sound first, the notification's own over it,
    // and silence over both. A channel sound "a" with an own sound "b" gives "b", or no name at
    // all when silent.
    if (options.sound) out.sound_name = *options.sound;
    out.suppress_sound = options.silent;
    if (options.silent) out.sound_name.clear();
    return out;
}

// Counts on from the last generated id and passes over ids still shown, which pages may have
// chosen themselves: after 4, with 5 on screen, it gives 6. The largest value is followed by 1,
// since adding one to it would overflow. The loop ends because shown_ is bounded.
std::int32_t NotificationCenter::next_free_id() {
    for (;;) {
        last_generated_id_ = last_generated_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : last_generated_id_ + 1;
        if (std::ranges::none_of(shown_, [&](const Shown& s) { return s.id == last_generated_id_; })) {
            return last_generated_id_;
        }
    }
}

Result<std::int32_t> NotificationCenter::show(Shell& app, const NotificationOptions& options) {
    DesktopNotification desktop;
    std::int32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        app_ = &app;
        if (auto checked = check_locked(options); !checked) return fail(checked.error());
        id = options.id ? *options.id : next_free_id();
        desktop = desktop_form(options);
        desktop.app_name = app.identity().product_name;
        const auto same = std::ranges::find_if(shown_, [&](const Shown& s) { return s.id == id; });
        // Showing id 7 again while it is recorded under service id 41 asks the service to replace
        // 41 rather than add a second one.
        if (same != shown_.end()) desktop.replaces_id = same->service_id;
    }
    auto service_id = notifier_->notify(desktop);
    // On failure the records stay untouched, so a notification that was to be replaced still
    // counts as shown.
    if (!service_id) return fail(service_id.error());
    Json payload;
    {
        std::lock_guard lock(mutex_);
        // Drops the record being replaced, and also one whose service id has been given out again,
        // so that both ids stay unique in shown_. The new record goes to the end as the newest,
        // with `acted` back to false.
        std::erase_if(shown_, [&](const Shown& s) { return s.id == id || s.service_id == *service_id; });
        shown_.push_back(Shown{id, *service_id, options, false});
        while (shown_.size() > kMaxActiveNotifications) shown_.pop_front();
        payload = active_notification_json(id, options);
    }
    emit(kNotificationShownEvent, payload);
    return id;
}

Json NotificationCenter::active() const {
    std::lock_guard lock(mutex_);
    // Starts as an array so that no notifications gives an empty list, not null.
    Json out = Json::array();
    for (const auto& shown : shown_) out.push_back(active_notification_json(shown.id, shown.options));
    return out;
}

Status NotificationCenter::remove_active(const std::optional<std::vector<std::int32_t>>& ids) {
    std::vector<std::uint32_t> service_ids;
    {
        std::lock_guard lock(mutex_);
        // Forgotten at once: whatever the service answers, the page no longer counts them as shown.
        std::erase_if(shown_, [&](const Shown& s) {
            // No list matches every record, while an empty list matches none.
            if (ids && std::ranges::find(*ids, s.id) == ids->end()) return false;
            service_ids.push_back(s.service_id);
            return true;
        });
    }
    Status result;
    // Called without the lock, on the ids gathered above. One failure does not stop the rest; the
    // first is kept as the answer. A closing signal that follows finds no record, so the page
    // hears no "dismiss" for its own removal.
    for (const auto service_id : service_ids) {
        auto closed = notifier_->close(service_id);
        if (!closed && result) result = std::move(closed);
    }
    return result;
}

void NotificationCenter::register_action_types(std::vector<NotificationActionType> types) {
    std::lock_guard lock(mutex_);
    // std::move is only a cast here, so the id is still intact when it is read as the key. Of two
    // types with the same id in one call, the later stays.
    for (auto& type : types) action_types_[type.id] = std::move(type);
}

bool NotificationCenter::sends_event(std::string_view event) const {
    std::lock_guard lock(mutex_);
    // A registration whose page left is no longer heard.
    return std::ranges::any_of(listeners_, [&](const Listener& l) {
        // Compares the handler, the name the page listens under, not the notification event it
        // stands for.
        return l.handler == event && app_ != nullptr && app_->event_listeners().has_listener(l.window_label, l.handler);
    });
}

Status NotificationCenter::register_listener(Shell& app, const std::string& window_label, const std::string& event,
                                             const std::string& handler) {
    if (event != kNotificationShownEvent && event != kNotificationActionEvent) return fail("unknown event " + event);
    if (event_name_fault(handler)) {
        return fail("invalid args `handler` for command `register_listener`: expected the name of an event the page "
                    "listens to");
    }
    std::lock_guard lock(mutex_);
    if (app_ == nullptr) {
        app.own_events().add_source([weak = weak_from_this()](std::string_view name) {
            const auto center = weak.lock();
            return center && center->sends_event(name);
        });
    }
    app_ = &app;
    // A page that left took its listeners along; so go its registrations.
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.window_label == window_label && !app.event_listeners().has_listener(l.window_label, l.handler);
    });
    const auto same = [&](const Listener& l) {
        return l.window_label == window_label && l.event == event && l.handler == handler;
    };
    // Registering the same thing twice succeeds without a second entry, which would deliver each
    // event twice.
    if (std::ranges::any_of(listeners_, same)) return {};
    const auto in_window = std::ranges::count_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
    // Counted after stale entries are dropped and repeats are answered: with 64 live entries a
    // 65th is refused, but a repeat of one of them still passes.
    if (static_cast<std::size_t>(in_window) >= kMaxNotificationListeners) {
        return fail("A page may register at most " + std::to_string(kMaxNotificationListeners) +
                    " notification listeners.");
    }
    listeners_.push_back(Listener{window_label, event, handler});
    return {};
}

Status NotificationCenter::create_channel(NotificationChannel channel) {
    std::lock_guard lock(mutex_);
    const auto same = std::ranges::find_if(channels_, [&](const auto& c) { return c.id == channel.id; });
    // Replacing comes before the limit, so an existing channel can be changed even when the list
    // is full.
    if (same != channels_.end()) {
        *same = std::move(channel);
        return {};
    }
    if (channels_.size() >= kMaxNotificationChannels) {
        return fail("At most " + std::to_string(kMaxNotificationChannels) + " notification channels can be kept.");
    }
    channels_.push_back(std::move(channel));
    return {};
}

void NotificationCenter::delete_channel(const std::string& id) {
    std::lock_guard lock(mutex_);
    // An unknown id is no error. Later notifications that name a deleted channel are refused by
    // check_locked.
    std::erase_if(channels_, [&](const auto& c) { return c.id == id; });
}

Json NotificationCenter::channels() const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& channel : channels_) out.push_back(notification_channel_json(channel));
    return out;
}

void NotificationCenter::on_signal(const NotifierSignal& signal) {
    Json payload;
    {
        std::lock_guard lock(mutex_);
        // Only notifications this run showed count; the service speaks of every program's.
        const auto shown = std::ranges::find_if(shown_, [&](const Shown& s) { return s.service_id == signal.id; });
        if (shown == shown_.end()) return;
        std::string action;
        if (signal.kind == NotifierSignal::Kind::ActionInvoked) {
            // The record stays after an action; `acted` keeps the closing that may follow from
            // being reported as a dismissal too.
            action = signal.action_key == kClickKey ? "tap" : signal.action_key;
            shown->acted = true;
        } else {
            // Any other reason, or a closing after an action, leaves `action` empty: the record
            // goes and no event is sent.
            if (signal.reason == kDismissedByUser && !shown->acted) action = "dismiss";
            // Copied because erasing ends the life of the record the iterator points to, and the
            // payload still needs its id and options.
            const auto gone = *shown;
            shown_.erase(shown);
            if (action.empty()) return;
            payload = Json{{"actionId", action}, {"notification", active_notification_json(gone.id, gone.options)}};
        }
        // Still null only for an invoked action, where the record was not erased and `shown` may
        // still be used.
        if (payload.is_null()) {
            payload = Json{{"actionId", action}, {"notification", active_notification_json(shown->id, shown->options)}};
        }
    }
    emit(kNotificationActionEvent, payload);
}

void NotificationCenter::emit(std::string_view event, const Json& payload) {
    std::vector<Listener> targets;
    Shell* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        app = app_;
        // The matching listeners are copied so that emit_to runs without the lock: the mutex is
        // not recursive, and code reached from there may ask sends_event, which takes it.
        for (const auto& listener : listeners_) {
            if (listener.event == event) targets.push_back(listener);
        }
    }
    if (app == nullptr) return;
    for (const auto& target : targets) app->emit_to(target.window_label, target.handler, payload);
}

}  // namespace quorvalen
