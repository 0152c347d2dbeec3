#include "fakes/fake_notification_service.hpp"

namespace quorvalen::testing {
namespace {

constexpr const char* kInterfaceXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

Json hints_json(GVariant* hints) {
    Json out = Json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
            out[key] = g_variant_get_byte(value);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            out[key] = g_variant_get_string(value, nullptr);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            out[key] = static_cast<bool>(g_variant_get_boolean(value));
        }
        g_variant_unref(value);
    }
    return out;
}

}  // namespace

FakeNotificationService::FakeNotificationService(const std::string& bus_address, bool silent) : silent_(silent) {
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_method, nullptr, nullptr, {}};
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Calls are dispatched in the context that is the thread's default when the object is registered.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4U),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned == nullptr) return;
    std::uint32_t outcome = 0;
    g_variant_get(owned, "(u)", &outcome);
    g_variant_unref(owned);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    ready_ = registration_ != 0 && outcome == 1;
}

FakeNotificationService::~FakeNotificationService() {
    if (thread_.joinable()) {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    for (auto* invocation : unanswered_) g_object_unref(invocation);
    if (bus_ != nullptr) {
        if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
}

void FakeNotificationService::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    std::lock_guard lock(self->mutex_);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* capabilities[] = {"actions", "body", "sound", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
        return;
    }
    if (g_strcmp0(method, "CloseNotification") == 0) {
        std::uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        self->calls_.push_back(Json{{"close", id}});
        self->arrived_.notify_all();
        if (self->silent_) return self->unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->emit("NotificationClosed", g_variant_new("(uu)", id, 3U));
        return;
    }
    const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    gint32 timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    Json action_list = Json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, actions);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text)) action_list.push_back(text);
    const std::uint32_t id = replaces != 0 ? replaces : self->next_id_++;
    self->calls_.push_back(Json{{"appName", app_name}, {"replacesId", replaces}, {"appIcon", icon},
                                {"summary", summary}, {"body", body}, {"actions", action_list},
                                {"hints", hints_json(hints)}, {"id", id}});
    self->arrived_.notify_all();
    g_variant_unref(actions);
    g_variant_unref(hints);
    if (self->silent_) return self->unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

void FakeNotificationService::emit(const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  name, parameters, nullptr);
}

std::vector<Json> FakeNotificationService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool FakeNotificationService::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
}

void FakeNotificationService::invoke_action(std::uint32_t id, const std::string& key) {
    emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

void FakeNotificationService::close_notification(std::uint32_t id, std::uint32_t reason) {
    emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

}  // namespace quorvalen::testing
