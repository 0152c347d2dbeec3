#pragma once
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/strict_json.hpp"

namespace quorvalen::testing {

// A desktop notification service on a test's own bus: it owns org.freedesktop.Notifications,
// numbers what it shows from 1 on and keeps every call. A silent one takes the calls and never
// answers them. It runs on a thread of its own until destroyed.
class FakeNotificationService {
public:
    FakeNotificationService(const std::string& bus_address, bool silent = false);
    ~FakeNotificationService();
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    // The name is owned and calls are served.
    bool ready() const { return ready_; }

    // Each Notify call: {"appName","replacesId","appIcon","summary","body","actions":[..],
    // "hints":{"urgency":n,"sound-name":s,"suppress-sound":b}, "id"}; each CloseNotification as
    // {"close": id}.
    std::vector<Json> calls() const;
    // Waits until `count` calls came in.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit);

    // Signals as the desktop sends them when the user acts.
    void invoke_action(std::uint32_t id, const std::string& key);
    void close_notification(std::uint32_t id, std::uint32_t reason);

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    void emit(const char* name, GVariant* parameters);

    bool silent_;
    bool ready_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Json> calls_;
    std::vector<GDBusMethodInvocation*> unanswered_;
    std::uint32_t next_id_ = 1;
};

}  // namespace quorvalen::testing
