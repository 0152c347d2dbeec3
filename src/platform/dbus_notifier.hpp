#pragma once
#include <string>

#include "shell/notifications.hpp"

namespace quorvalen {

inline constexpr const char* kNoNotificationServiceText = "No desktop notification service is running.";

// Notifications over the session bus (org.freedesktop.Notifications).
class DbusNotifier final : public Notifier {
public:
    Status notify(const DesktopNotification& notification) override;
};

}  // namespace quorvalen
