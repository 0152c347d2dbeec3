#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "shell/plugins/notification/notifications.hpp"

namespace quorvalen {

inline constexpr const char* kNoNotificationServiceText = "No desktop notification service is running.";
inline constexpr const char* kNotificationServiceSilentText =
    "The desktop notification service did not answer in time. Try again shortly.";

// Notifications over the session bus (org.freedesktop.Notifications). The bus is talked to from
// a thread of the notifier's own, which also receives the service's signals; every call,
// connecting included, gives up after the time-out.
class DbusNotifier final : public Notifier {
public:
    // An empty address means the user's session bus; the notifier never starts a bus of its own.
    explicit DbusNotifier(std::chrono::milliseconds timeout = std::chrono::seconds(5), std::string bus_address = {});
    ~DbusNotifier() override;
    DbusNotifier(const DbusNotifier&) = delete;
    DbusNotifier& operator=(const DbusNotifier&) = delete;

    Result<std::uint32_t> notify(const DesktopNotification& notification) override;
    Status close(std::uint32_t id) override;
    void set_signal_handler(std::function<void(const NotifierSignal&)> handler) override;

    struct Loop;

private:
    std::shared_ptr<Loop> loop_;
};

}  // namespace quorvalen
