#pragma once
#include <memory>
#include <string>

#include "shell/shell_builder.hpp"
#include "support/result.hpp"

namespace quorvalen {

struct DesktopNotification {
    // The program's name, as the desktop shows it.
    std::string app_name;
    std::string title;
    std::string body;
};

// The desktop's notification service.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Blocks until the service has taken the notification or refused it.
    virtual Status notify(const DesktopNotification& notification) = 0;
};

// "plugin:notification|notify" and the permission queries. The desktop asks no per-program
// permission, so permission is always granted; a notification fails where no service runs.
ShellPlugin notification_plugin(std::shared_ptr<Notifier> notifier);

}  // namespace quorvalen
