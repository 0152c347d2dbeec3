#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "game_activity/game_views.hpp"
#include "game_activity/shared_cells.hpp"
#include "platform/http_client.hpp"
#include "support/channel.hpp"
#include "support/result.hpp"
#include "support/wait_clock.hpp"

namespace quorvalen::game_activity {

inline constexpr std::size_t kPublisherChannelCapacity = 32;
inline constexpr std::chrono::milliseconds kPublisherHeartbeat{15000};

// The credentials the publisher publishes under. The token stays in memory: it is never logged,
// and the stream form below leaves it out.
struct PublicationSession {
    std::string token;
    std::string publisherId;
    std::uint64_t generation = 0;

    bool operator==(const PublicationSession&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PublicationSession& session);

// The one answer to a session change: a JSON value or an error sentence.
using PublisherReply = ReplySlot<Result<Json>>;

struct PublisherMessage {
    // A session change (none: sign-out), stamped with the session generation its sender drew.
    struct SetSession {
        PublisherReply::Sender reply;
        std::optional<PublicationSession> session;
        std::uint64_t generation = 0;
    };
    struct PublishNow {};
    struct Stop {};

    std::variant<SetSession, PublishNow, Stop> kind;
};

using PublisherSender = ChannelSender<PublisherMessage>;
using PublisherReceiver = ChannelReceiver<PublisherMessage>;

// PUTs {"game": the current-game view or null, "publisherId": ...} (compact, keys in byte order)
// under the session's token. The response's status, whatever it is; nothing when the body cannot
// be written or the request gave no result.
std::optional<std::uint32_t> build_publication(const PublicationSession& session,
                                               const std::optional<CurrentGame>& game,
                                               const RequestCancelFlag& cancel, HttpClient& http);

// The publisher thread's loop: publishes the current game at once after a session change or a
// publish request and every 15 s while a session is held. Returns when the stop flag is found
// raised at the top of a turn, on Stop, or when every sender is gone; then releases what it took.
// `clock` must be the one the channel waits with.
void run_game_activity_publisher(PublisherReceiver receiver, std::shared_ptr<SharedCurrentGame> current_game,
                                 std::shared_ptr<ServiceStopFlag> stop_flag,
                                 std::shared_ptr<SessionGenerationCell> session_generation,
                                 std::shared_ptr<RequestCancelFlag> cancel_flag, HttpClient& http,
                                 const WaitClock& clock);

}  // namespace quorvalen::game_activity
