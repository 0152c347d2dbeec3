#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// What pages may hand the notification commands, and the bounds checked before anything is kept.
inline constexpr std::size_t kMaxNotificationTitleBytes = 1024;
inline constexpr std::size_t kMaxNotificationBodyBytes = 16 * 1024;
inline constexpr std::size_t kMaxNotificationNameBytes = 256;
inline constexpr std::size_t kMaxNotificationExtraBytes = 16 * 1024;
inline constexpr std::size_t kMaxBatchNotifications = 64;
inline constexpr std::size_t kMaxActionTypes = 64;
inline constexpr std::size_t kMaxActionsPerType = 16;
inline constexpr std::size_t kMaxNotificationChannels = 64;

// A notification a page asks for. Keys the desktop has no use for (attachments, large icons,
// inbox lines, …) are accepted and left out.
struct NotificationOptions {
    std::optional<std::int32_t> id;
    std::string title;
    std::string body;
    std::optional<std::string> channel_id;
    std::optional<std::string> action_type_id;
    std::optional<std::string> group;
    bool group_summary = false;
    // A sound name of the desktop's sound theme.
    std::optional<std::string> sound;
    // An icon name of the desktop's icon theme.
    std::optional<std::string> icon;
    bool silent = false;
    Json extra = Json::object();
};

struct NotificationAction {
    std::string id;
    std::string title;
};

struct NotificationActionType {
    std::string id;
    std::vector<NotificationAction> actions;
};

// Importance 0 none … 4 high; visibility -1 secret, 0 private, 1 public.
struct NotificationChannel {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> sound;
    std::optional<bool> lights;
    std::optional<std::string> light_color;
    std::optional<bool> vibration;
    int importance = 3;
    std::optional<int> visibility;
};

// Each failure is the cause alone; the command puts the argument's name in front.
Result<NotificationOptions> read_notification_options(const Json& value);
Result<std::vector<NotificationActionType>> read_action_types(const Json& value);
Result<NotificationChannel> read_notification_channel(const Json& value);

// The notification as get_active lists it and the listeners receive it.
Json active_notification_json(std::int32_t id, const NotificationOptions& options);
Json notification_channel_json(const NotificationChannel& channel);

// A name of the desktop's icon or sound theme: letters, digits, '.', '-' and '_', not starting
// with a dot; never a path.
bool is_theme_name(std::string_view name);

}  // namespace quorvalen
