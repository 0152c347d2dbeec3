#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "support/channel.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

inline constexpr std::size_t kDetectorChannelCapacity = 32;
inline constexpr std::size_t kCatalogChannelCapacity = 1;

// The detector's answer to one request: a JSON value, or the sentence that explains the failure.
using GameActivityReply = Result<nlohmann::json>;
// One answer per request; a sender dropped without an answer tells the waiting party the worker
// stopped.
using GameActivityReplySlot = ReplySlot<GameActivityReply>;
using GameActivityReplySender = GameActivityReplySlot::Sender;

// What the detector thread is asked to do; the kinds in their numbering order 0 to 9.
struct GameActivityRequest {
    struct Snapshot {};
    struct Running {};
    struct SetDetection {
        bool enabled = false;
    };
    struct Register {
        std::uint32_t processId = 0;
        std::string processKey;
        std::string name;
    };
    struct Update {
        std::string gameId;
        std::string name;
        bool shareEnabled = false;
    };
    struct Remove {
        std::string gameId;
    };
    struct SetCatalogSharing {
        std::string catalogId;
        bool shareEnabled = false;
    };
    // A download of the catalog worker: the catalog generation read before it began, and the
    // document, or the failure sentence when it failed.
    struct ServerCatalog {
        std::uint64_t generation = 0;
        bool failed = false;
        std::string text;
    };
    struct ApplyCatalog {
        std::string catalogJson;
    };
    struct SetRunningWatch {
        bool enabled = false;
        std::uint64_t generation = 0;
    };

    std::variant<Snapshot, Running, SetDetection, Register, Update, Remove, SetCatalogSharing, ServerCatalog,
                 ApplyCatalog, SetRunningWatch>
        kind;
};

// The item of the detector channel: the request and where its answer goes.
struct DetectorMessage {
    GameActivityReplySender reply;
    GameActivityRequest request;
};

using DetectorSender = ChannelSender<DetectorMessage>;
using DetectorReceiver = ChannelReceiver<DetectorMessage>;

// The item of the catalog channel: where the answer to one synchronisation goes.
struct CatalogSyncRequest {
    GameActivityReplySender reply;
};

using CatalogSender = ChannelSender<CatalogSyncRequest>;
using CatalogReceiver = ChannelReceiver<CatalogSyncRequest>;

}  // namespace quorvalen::game_activity
