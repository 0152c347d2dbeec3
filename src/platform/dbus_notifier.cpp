/*
 * Turns blocking calls from other threads into asynchronous D-Bus calls on one thread that runs
 * its own GLib main loop. A call is posted to that loop, waits there for a connection if none is
 * open, and answers its caller through a promise. The first call opens the connection, and a later
 * one replaces it if it has closed. Signals travel the other way: the loop's thread filters them
 * by sender and hands them to the handler. Connection state is touched on that thread alone, so
 * only the handler needs a mutex.
 */
#include "platform/dbus_notifier.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/session_bus.hpp"

namespace quorvalen {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";

using VariantPtr = std::shared_ptr<GVariant>;
using Reply = Result<VariantPtr>;

// Takes over a full reference without adding one, so a floating variant has to be sunk before it
// comes here.
VariantPtr own_variant(GVariant* value) { return VariantPtr(value, g_variant_unref); }

// Sorts a failure into three answers: nobody owns the service's name or the bus has closed, no
// reply came in time, or the service itself returned an error, whose message is passed on.
std::string call_failure_text(const GError* error) {
    if (error == nullptr) return kNoNotificationServiceText;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        return kNoNotificationServiceText;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)) {
        return kNotificationServiceSilentText;
    }
    GError* copy = g_error_copy(error);
    // GDBus puts the remote error's name before the message: "GDBus.Error:org.example.Failed:
    // Busy" becomes "Busy". Stripping edits the message in place, hence the copy of the const
    // error.
    g_dbus_error_strip_remote_error(copy);
    std::string text = "The desktop notification service failed: " + std::string(copy->message);
    g_error_free(copy);
    return text;
}

// The result is floating, and `call` sinks it. Actions are flattened into one array of alternating
// keys and labels, so the pairs (open, Open) and (later, Later) become four strings in that order.
// The final -1 leaves the expiry time to the service.
GVariant* notify_parameters(const DesktopNotification& notification) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& [key, label] : notification.actions) {
        g_variant_builder_add(&actions, "s", key.c_str());
        g_variant_builder_add(&actions, "s", label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (notification.urgency) {
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(*notification.urgency));
    }
    if (!notification.sound_name.empty()) {
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(notification.sound_name.c_str()));
    }
    if (notification.suppress_sound) {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    return g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), notification.replaces_id,
                         notification.app_icon.c_str(), notification.title.c_str(), notification.body.c_str(),
                         &actions, &hints, -1);
}

}  // namespace

// Everything but the signal handler belongs to the loop's thread.
struct DbusNotifier::Loop {
    // Set with `address` before the thread starts and not changed afterwards, so both threads read
    // it without a lock.
    std::chrono::milliseconds timeout;
    std::string address;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    GDBusConnection* bus = nullptr;
    // True while an attempt is under way; later calls then join `waiting` instead of opening a
    // second connection.
    bool connecting = false;
    // Cancels a connection attempt that outlives the time-out, so no worker stays stuck in it.
    GCancellable* connect_cancel = nullptr;
    std::vector<std::function<void(Result<GDBusConnection*>)>> waiting;
    // Here and in `owner_watch`, 0 means that nothing is registered.
    guint signals = 0;
    guint owner_watch = 0;
    // The unique name that holds the service's name now; signals from anyone else are ignored.
    std::string owner;

    // Guards `handler` alone, which callers replace while the loop's thread reads it.
    std::mutex handler_mutex;
    std::function<void(const NotifierSignal&)> handler;

    ~Loop() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Work posted from another thread is queued, even before the loop runs; work posted from the
    // loop's own thread runs at once. The destroy callback frees the function whether or not it
    // ran.
    void post(std::function<void()> work) {
        auto* owned = new std::function<void()>(std::move(work));
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void run() {
        pthread_setname_np(pthread_self(), "notifications");
        // GDBus delivers callbacks and signals to the context that is the thread's default when an
        // operation starts, so this has to precede any connection.
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        if (connect_cancel != nullptr) g_cancellable_cancel(connect_cancel);
        g_clear_object(&connect_cancel);
        drop_bus();
        g_main_context_pop_thread_default(context);
    }

    // Both registrations need the connection, so they go before its reference does. Clearing
    // `owner` makes `on_signal` reject everything until a new watch reports a name.
    void drop_bus() {
        if (bus == nullptr) return;
        if (signals != 0) g_dbus_connection_signal_unsubscribe(bus, signals);
        if (owner_watch != 0) g_bus_unwatch_name(owner_watch);
        signals = owner_watch = 0;
        owner.clear();
        g_object_unref(bus);
        bus = nullptr;
    }

    // Runs `then` at once on an open connection; otherwise queues it until the current or a new
    // attempt ends. It gets either the connection or the failure.
    void with_bus(std::function<void(Result<GDBusConnection*>)> then) {
        if (bus != nullptr && !g_dbus_connection_is_closed(bus)) return then(bus);
        drop_bus();
        // Queued before the early exits below, so that `finish_connecting` reaches this function
        // too when there is no address.
        waiting.push_back(std::move(then));
        if (connecting) return;
        const std::string target = address.empty() ? session_bus_address() : address;
        if (target.empty()) return finish_connecting(fail(kNoNotificationServiceText));
        connecting = true;
        connect_cancel = g_cancellable_new();
        GSource* limit = g_timeout_source_new(static_cast<guint>(timeout.count()));
        g_source_set_callback(
            limit,
            [](gpointer cancellable) -> gboolean {
                g_cancellable_cancel(G_CANCELLABLE(cancellable));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(connect_cancel), g_object_unref);
        // The timer holds its own reference to this attempt's cancellable. If it fires after the
        // attempt has ended, it cancels that old object and not the one of a later attempt.
        g_source_attach(limit, context);
        g_source_unref(limit);
        g_dbus_connection_new_for_address(
            target.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, connect_cancel, &Loop::on_connected, this);
    }

    static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Loop*>(data);
        // Reset before any waiting function runs, so that one that needs a connection again can
        // start a new attempt.
        self->connecting = false;
        g_clear_object(&self->connect_cancel);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
        if (connection == nullptr) {
            // Cancelled only by the time-out; any other failure means nothing listens there.
            const bool late = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            return self->finish_connecting(fail(late ? kNotificationServiceSilentText : kNoNotificationServiceText));
        }
        // Losing the bus must not end the process; the next call finds the connection closed and
        // opens another.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        self->bus = connection;
        // The owner's name arrives later through the loop, so signals that come before it are
        // dropped.
        self->owner_watch = g_bus_watch_name_on_connection(
            connection, kServiceName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* owner, gpointer loop) {
                static_cast<Loop*>(loop)->owner = owner;
            },
            [](GDBusConnection*, const gchar*, gpointer loop) { static_cast<Loop*>(loop)->owner.clear(); }, self,
            nullptr);
        self->signals = g_dbus_connection_signal_subscribe(connection, kServiceName, kServiceInterface, nullptr,
                                                           kServicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           &Loop::on_signal, self, nullptr);
        self->finish_connecting(connection);
    }

    void finish_connecting(Result<GDBusConnection*> outcome) {
        // Taken out of the member first, since a function run here may call `with_bus` and add to
        // `waiting` during the loop.
        auto ready = std::move(waiting);
        waiting.clear();
        for (auto& then : ready) then(outcome);
    }

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<Loop*>(data);
        if (sender == nullptr || self->owner.empty() || self->owner != sender) return;
        NotifierSignal signal;
        // The type is checked before unpacking because `g_variant_get` requires a format that
        // matches the value. The "&s" in that format borrows the text from `parameters` instead of
        // allocating it.
        if (g_strcmp0(name, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* key = nullptr;
            g_variant_get(parameters, "(u&s)", &signal.id, &key);
            signal.kind = NotifierSignal::Kind::ActionInvoked;
            signal.action_key = key;
        } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &signal.id, &signal.reason);
            signal.kind = NotifierSignal::Kind::Closed;
        } else {
            return;
        }
        // Called on a copy outside the lock, so a handler may replace itself without a deadlock.
        // It runs on the loop's thread: a `notify` or `close` from inside it would block the very
        // loop that has to deliver the reply.
        std::function<void(const NotifierSignal&)> handler;
        {
            std::lock_guard lock(self->handler_mutex);
            handler = self->handler;
        }
        if (handler) handler(signal);
    }

    // One method call of the service, answered within the time-out whatever the bus does.
    Reply call(const char* method, GVariant* parameters, const GVariantType* reply_type) {
        // Shared, because the caller may give up and return while the loop still holds work that
        // will set the answer.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto answer = promise->get_future();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Sinking gives the arguments an owner while they wait for the loop; the D-Bus call then
        // adds its own reference rather than consuming a floating one.
        auto arguments = own_variant(g_variant_ref_sink(parameters));
        post([this, promise, method, arguments, reply_type, deadline] {
            with_bus([this, promise, method, arguments, reply_type, deadline](Result<GDBusConnection*> connection) {
                if (!connection) return promise->set_value(fail(connection.error()));
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // Connecting uses up the same time-out: of 5000 ms, an attempt of 3200 ms leaves
                // 1800 for the call. Zero or less must stop here, since GDBus reads -1 as its
                // default time-out.
                if (left.count() <= 0) return promise->set_value(fail(kNotificationServiceSilentText));
                g_dbus_connection_call(
                    *connection, kServiceName, kServicePath, kServiceInterface, method, arguments.get(), reply_type,
                    G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(left.count()), nullptr,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        std::unique_ptr<std::shared_ptr<std::promise<Reply>>> owned(
                            static_cast<std::shared_ptr<std::promise<Reply>>*>(data));
                        GError* error = nullptr;
                        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                        if (reply == nullptr) {
                            (*owned)->set_value(fail(call_failure_text(error)));
                            g_clear_error(&error);
                        } else {
                            (*owned)->set_value(own_variant(reply));
                        }
                    },
                    new std::shared_ptr<std::promise<Reply>>(promise));
            });
        });
        // Connecting has no time-out of its own in GLib; the caller's wait has.
        if (answer.wait_until(deadline + std::chrono::milliseconds(250)) != std::future_status::ready) {
            // The extra 250 ms let the loop's own time-out answer arrive first, so a 5 s limit
            // waits at most about 5.25 s. Giving up does not withdraw a call already sent.
            return fail(kNotificationServiceSilentText);
        }
        return answer.get();
    }
};

DbusNotifier::DbusNotifier(std::chrono::milliseconds timeout, std::string bus_address)
    : loop_(std::make_shared<Loop>()) {
    loop_->timeout = timeout;
    loop_->address = std::move(bus_address);
    // The raw pointer stays valid because the destructor joins the thread before `loop_` is
    // released.
    loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
}

DbusNotifier::~DbusNotifier() {
    // Queued rather than called: a quit before the loop runs would be lost.
    loop_->post([loop = loop_.get()] { g_main_loop_quit(loop->loop); });
    loop_->thread.join();
}

Result<std::uint32_t> DbusNotifier::notify(const DesktopNotification& notification) {
    auto reply = loop_->call("Notify", notify_parameters(notification), G_VARIANT_TYPE("(u)"));
    if (!reply) return fail(reply.error());
    std::uint32_t id = 0;
    // `call` passed "(u)" as the reply type, and GDBus turns any other reply into an error, so
    // this format fits.
    g_variant_get(reply->get(), "(u)", &id);
    return id;
}

Status DbusNotifier::close(std::uint32_t id) {
    auto reply = loop_->call("CloseNotification", g_variant_new("(u)", id), G_VARIANT_TYPE_UNIT);
    if (!reply) return fail(reply.error());
    return {};
}

void DbusNotifier::set_signal_handler(std::function<void(const NotifierSignal&)> handler) {
    // A handler copied just before the swap may still run once after this returns.
    std::lock_guard lock(loop_->handler_mutex);
    loop_->handler = std::move(handler);
}

}  // namespace quorvalen
