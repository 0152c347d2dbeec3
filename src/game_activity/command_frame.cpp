#include "game_activity/command_frame.hpp"

#include "game_activity/command_texts.hpp"
#include "game_activity/trusted_main_application.hpp"

namespace quorvalen::game_activity {
namespace command_frame_detail {

PendingReply::~PendingReply() { deliver(worker_gone()); }

void PendingReply::deliver(GameActivityReply reply) {
    if (delivered_.exchange(true)) return;
    then_(std::move(reply));
}

GameActivityReply worker_gone() { return fail(kWorkerGoneText); }

}  // namespace command_frame_detail

Status guard_caller(const CommandCall& call) {
    const auto caller = call.app->window(call.caller_label);
    if (!caller) return fail(kUntrustedCallerText);
    return require_trusted_main_application(*caller);
}

void answer_page(Responder& responder, GameActivityReply reply) {
    if (!reply) {
        responder.reject(std::move(reply.error()));
        return;
    }
    // nlohmann::json keeps object members sorted by key, and the ordered form keeps that order.
    responder.resolve(Json(std::move(*reply)));
}

void request_game_activity(const CommandCall& call, GameActivityRequest request, ReplyHandler then) {
    if (auto trusted = guard_caller(call); !trusted) return then(fail(trusted.error()));
    if (call.state->stop_flag->raised.load()) return then(fail(kWorkerStoppedText));
    GameActivityReplySlot slot;
    if (auto sent = call.state->detector_sender.try_send(DetectorMessage{slot.sender(), std::move(request)}); !sent) {
        return then(fail(refused_send_text(call, sent.error().reason, kBusyText)));
    }
    forward_and_recheck(call, std::move(slot), std::move(then));
}

const char* refused_send_text(const CommandCall& call, SendError reason, const char* busy_text) {
    return reason == SendError::Closed && !call.state->stop_flag->raised.load() ? kWorkerGoneText : busy_text;
}

ReplyHandler answer_to(const CommandCall& call) {
    return [responder = call.responder](GameActivityReply reply) { answer_page(*responder, std::move(reply)); };
}

}  // namespace quorvalen::game_activity
