#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "game_activity/game_activity_request.hpp"
#include "game_activity/game_activity_service.hpp"
#include "shell/invocation.hpp"
#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

// One game-activity call after its state and arguments were read: what every step after that
// needs, copied so that a step may run on any thread.
struct CommandCall {
    Shell* app = nullptr;
    std::shared_ptr<GameActivityState> state;
    std::string caller_label;
    std::shared_ptr<Responder> responder;
};

// Where a command's outcome goes; called exactly once, from whichever thread ends the call.
using ReplyHandler = std::function<void(GameActivityReply)>;

// The trusted-main-application check on the calling web view as it is now; a web view that is
// gone is refused like any other.
Status guard_caller(const CommandCall& call);

// Resolves the page's call with the value (compact JSON, keys in byte order) or rejects it with
// the sentence.
void answer_page(Responder& responder, GameActivityReply reply);

namespace command_frame_detail {

// Gives the handler its one outcome; dropped without one (the blocking job never ran, or was
// thrown away by a runtime that is shutting down) it gives the worker-gone sentence.
class PendingReply {
public:
    explicit PendingReply(ReplyHandler then) : then_(std::move(then)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply();

    void deliver(GameActivityReply reply);

private:
    ReplyHandler then_;
    std::atomic<bool> delivered_{false};
};

GameActivityReply worker_gone();

}  // namespace command_frame_detail

// Waits for one reply without deadline; the worker-gone sentence when the slot was abandoned.
// Serves the detector's replies and the publisher's alike.
template <class Value>
GameActivityReply wait_for_game_activity_reply(ReplySlot<Result<Value>>& slot) {
    auto reply = slot.wait();
    if (!reply) return command_frame_detail::worker_gone();
    if (!*reply) return fail(std::move(reply->error()));
    return GameActivityReply(nlohmann::json(std::move(**reply)));
}

// Waits for the reply on the runtime's blocking pool and hands it on from there, so no async task
// thread waits meanwhile. A wait that cannot start or does not finish gives the worker-gone
// sentence.
template <class Value>
void forward_to_worker(Shell& app, ReplySlot<Result<Value>> slot, ReplyHandler then) {
    auto pending = std::make_shared<command_frame_detail::PendingReply>(std::move(then));
    // The future is not kept: the job hands its reply on itself, and a refused job drops
    // `pending`, which answers for it.
    (void)app.runtime().spawn_blocking([slot = std::move(slot), pending]() mutable {
        try {
            pending->deliver(wait_for_game_activity_reply(slot));
        } catch (...) {
            pending->deliver(command_frame_detail::worker_gone());
        }
    });
}

// Sends the request to the detector and hands on its reply: guard, stop flag, a send that never
// waits, the wait, the guard again. What the detector did stands when the second guard refuses.
void request_game_activity(const CommandCall& call, GameActivityRequest request, ReplyHandler then);

// forward_to_worker, then the caller checked again before the reply is handed on.
template <class Value>
void forward_and_recheck(const CommandCall& call, ReplySlot<Result<Value>> slot, ReplyHandler then) {
    forward_to_worker(*call.app, std::move(slot), [call, then = std::move(then)](GameActivityReply reply) {
        if (auto trusted = guard_caller(call); !trusted) return then(fail(trusted.error()));
        then(std::move(reply));
    });
}

// Why a worker's channel refused a request: `busy_text` while the worker runs and after the
// service's stop, the worker-gone sentence once it has ended without the stop.
const char* refused_send_text(const CommandCall& call, SendError reason, const char* busy_text);

// The handler that answers the page.
ReplyHandler answer_to(const CommandCall& call);

}  // namespace quorvalen::game_activity
