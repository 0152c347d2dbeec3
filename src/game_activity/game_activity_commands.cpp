#include "game_activity/game_activity_commands.hpp"

#include <optional>

#include "game_activity/catalog_validation.hpp"
#include "game_activity/command_frame.hpp"
#include "game_activity/command_texts.hpp"
#include "shell/command_task.hpp"
#include "shell/ipc/command_args.hpp"
#include "support/text_checks.hpp"

namespace quorvalen::game_activity {
namespace {

constexpr std::size_t kMaxSessionTokenBytes = 8192;
constexpr std::size_t kMaxPublisherIdBytes = 96;

// Task start: the managed state (the shell's own text when it is missing); the arguments follow.
std::optional<CommandCall> begin_call(Shell& app, const Invocation& invocation) {
    auto state = command_state<GameActivityState>(app, invocation.command);
    if (!state) {
        invocation.responder->reject(std::move(state.error()));
        return std::nullopt;
    }
    return CommandCall{&app, std::move(*state), invocation.caller.window_label, invocation.responder};
}

// A command that sends one request to the detector and answers with its reply. `read` reads the
// arguments in table order into the request; its first failure is the answer.
template <class Read>
void run_detector_command(Shell& app, Invocation& invocation, Read read) {
    const auto call = begin_call(app, invocation);
    if (!call) return;
    Result<GameActivityRequest> request = read(CommandArgs(invocation));
    if (!request) return answer_page(*call->responder, fail(std::move(request.error())));
    request_game_activity(*call, std::move(*request), answer_to(*call));
}

Result<GameActivityRequest> no_arguments(GameActivityRequest request) { return request; }

// Visible ASCII only: no space, no control character, nothing beyond ASCII.
bool is_valid_session_token(std::string_view token) {
    if (token.empty() || token.size() > kMaxSessionTokenBytes) return false;
    for (const char c : token) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

void run_set_running_watch(Shell& app, Invocation& invocation, std::optional<std::uint64_t> seen_at_dispatch) {
    const auto call = begin_call(app, invocation);
    if (!call) return;
    const auto enabled = CommandArgs(invocation).boolean("enabled");
    if (!enabled) return answer_page(*call->responder, fail(enabled.error()));
    if (auto trusted = guard_caller(*call); !trusted) return answer_page(*call->responder, fail(trusted.error()));
    auto& cell = *call->state->running_watch;
    std::uint64_t generation = 0;
    if (*enabled) {
        // The generation of the page that made the call, read when it was dispatched.
        generation = seen_at_dispatch.value_or(cell.value.load()) & ~kRunningWatchBit;
    } else {
        apply_generation_step(cell);
        generation = cell.value.load() & ~kRunningWatchBit;
    }
    request_game_activity(*call, GameActivityRequest{GameActivityRequest::SetRunningWatch{*enabled, generation}},
                          answer_to(*call));
}

void run_set_session(Shell& app, Invocation& invocation, std::optional<std::uint64_t> ticket_at_dispatch) {
    const auto call = begin_call(app, invocation);
    if (!call) return;
    const CommandArgs args(invocation);
    auto token = args.optional_text("token");
    if (!token) return answer_page(*call->responder, fail(std::move(token.error())));
    auto publisher_id = args.text("publisherId");
    if (!publisher_id) return answer_page(*call->responder, fail(std::move(publisher_id.error())));
    if (auto trusted = guard_caller(*call); !trusted) return answer_page(*call->responder, fail(trusted.error()));

    auto& state = *call->state;
    if (!*token) {
        // Signing out closes the running-applications view, whatever follows.
        apply_generation_step(*state.running_watch);
    } else if (!is_valid_session_token(**token) || !is_valid_identifier(*publisher_id, kMaxPublisherIdBytes)) {
        return answer_page(*call->responder, fail(kSessionInvalidText));
    }
    if (!state.publisher_sender) return answer_page(*call->responder, fail(kPublisherMissingText));

    // Raised before the send and kept raised when the send is refused, so the publisher drops the
    // session it holds at its next heartbeat.
    auto& cell = *state.session_generation;
    const std::uint64_t generation = ticket_at_dispatch ? *ticket_at_dispatch : cell.drawn.fetch_add(1) + 1;
    raise_session_generation(cell, generation);
    std::optional<PublicationSession> session;
    if (*token) session = PublicationSession{std::move(**token), std::move(*publisher_id), generation};
    PublisherReply slot;
    PublisherMessage message{PublisherMessage::SetSession{slot.sender(), std::move(session), generation}};
    if (auto sent = state.publisher_sender->try_send(std::move(message)); !sent) {
        return answer_page(*call->responder, fail(refused_send_text(*call, sent.error().reason, kBusyText)));
    }
    forward_and_recheck(*call, std::move(slot), answer_to(*call));
}

}  // namespace

void run_game_activity_snapshot(Shell& app, Invocation& invocation) {
    run_detector_command(app, invocation, [](const CommandArgs&) {
        return no_arguments(GameActivityRequest{GameActivityRequest::Snapshot{}});
    });
}

void run_game_activity_running(Shell& app, Invocation& invocation) {
    run_detector_command(app, invocation, [](const CommandArgs&) {
        return no_arguments(GameActivityRequest{GameActivityRequest::Running{}});
    });
}

void run_game_activity_set_detection(Shell& app, Invocation& invocation) {
    run_detector_command(app, invocation, [](const CommandArgs& args) -> Result<GameActivityRequest> {
        auto enabled = args.boolean("enabled");
        if (!enabled) return fail(std::move(enabled.error()));
        return GameActivityRequest{GameActivityRequest::SetDetection{*enabled}};
    });
}

void run_game_activity_register(Shell& app, Invocation& invocation) {
    run_detector_command(app, invocation, [](const CommandArgs& args) -> Result<GameActivityRequest> {
        auto process_id = args.u32("processId");
        if (!process_id) return fail(std::move(process_id.error()));
        auto process_key = args.text("processKey");
        if (!process_key) return fail(std::move(process_key.error()));
        auto name = args.text("name");
        if (!name) return fail(std::move(name.error()));
        return GameActivityRequest{
            GameActivityRequest::Register{*process_id, std::move(*process_key), std::move(*name)}};
    });
}

void run_game_activity_update(Shell& app, Invocation& invocation) {
    run_detector_command(app, invocation, [](const CommandArgs& args) -> Result<GameActivityRequest> {
        auto game_id = args.text("gameId");
        if (!game_id) return fail(std::move(game_id.error()));
        auto name = args.text("name");
        if (!name) return fail(std::move(name.error()));
        auto share_enabled = args.boolean("shareEnabled");
        if (!share_enabled) return fail(std::move(share_enabled.error()));
        return GameActivityRequest{GameActivityRequest::Update{std::move(*game_id), std::move(*name), *share_enabled}};
    });
}

void run_game_activity_remove(Shell& app, Invocation& invocation) {
    run_detector_command(app, invocation, [](const CommandArgs& args) -> Result<GameActivityRequest> {
        auto game_id = args.text("gameId");
        if (!game_id) return fail(std::move(game_id.error()));
        return GameActivityRequest{GameActivityRequest::Remove{std::move(*game_id)}};
    });
}

void run_game_activity_set_catalog_sharing(Shell& app, Invocation& invocation) {
    run_detector_command(app, invocation, [](const CommandArgs& args) -> Result<GameActivityRequest> {
        auto catalog_id = args.text("catalogId");
        if (!catalog_id) return fail(std::move(catalog_id.error()));
        auto share_enabled = args.boolean("shareEnabled");
        if (!share_enabled) return fail(std::move(share_enabled.error()));
        return GameActivityRequest{GameActivityRequest::SetCatalogSharing{std::move(*catalog_id), *share_enabled}};
    });
}

void run_game_activity_apply_catalog(Shell& app, Invocation& invocation) {
    const auto call = begin_call(app, invocation);
    if (!call) return;
    auto catalog_json = CommandArgs(invocation).text("catalogJson");
    if (!catalog_json) return answer_page(*call->responder, fail(std::move(catalog_json.error())));
    // The caller first, so an untrusted page learns nothing about the size rule.
    if (auto trusted = guard_caller(*call); !trusted) return answer_page(*call->responder, fail(trusted.error()));
    // The argument is already decoded: its length is that of the text the detector would read.
    if (catalog_json->size() > kCatalogDocumentMaxBytes) return answer_page(*call->responder, fail(kCatalogSizeText));
    request_game_activity(*call, GameActivityRequest{GameActivityRequest::ApplyCatalog{std::move(*catalog_json)}},
                          answer_to(*call));
}

void run_game_activity_sync_catalog(Shell& app, Invocation& invocation) {
    const auto call = begin_call(app, invocation);
    if (!call) return;
    if (auto trusted = guard_caller(*call); !trusted) return answer_page(*call->responder, fail(trusted.error()));
    // No stop-flag test: once the worker has ended its channel refuses, or the reply never comes.
    GameActivityReplySlot slot;
    if (auto sent = call->state->catalog_sender.try_send(CatalogSyncRequest{slot.sender()}); !sent) {
        return answer_page(*call->responder, fail(refused_send_text(*call, sent.error().reason, kSyncPendingText)));
    }
    forward_and_recheck(*call, std::move(slot), answer_to(*call));
}

void run_game_activity_publish_current(Shell& app, Invocation& invocation) {
    const auto call = begin_call(app, invocation);
    if (!call) return;
    if (auto trusted = guard_caller(*call); !trusted) return answer_page(*call->responder, fail(trusted.error()));
    auto& state = *call->state;
    if (state.stop_flag->raised.load()) return answer_page(*call->responder, fail(kWorkerStoppedText));
    if (!state.publisher_sender) return answer_page(*call->responder, fail(kPublisherMissingText));
    if (auto sent = state.publisher_sender->try_send(PublisherMessage{PublisherMessage::PublishNow{}}); !sent) {
        return answer_page(*call->responder, fail(refused_send_text(*call, sent.error().reason, kPublishBusyText)));
    }
    answer_page(*call->responder, nlohmann::json{{"ok", true}});
}

void start_game_activity_set_session(Shell& app, Invocation& invocation) {
    std::optional<std::uint64_t> ticket;
    if (const auto state = app.state<GameActivityState>()) ticket = state->session_generation->drawn.fetch_add(1) + 1;
    spawn_command_task(app, invocation, [ticket](Shell& task_app, Invocation& task_invocation) {
        run_set_session(task_app, task_invocation, ticket);
    });
}

void start_game_activity_set_running_watch(Shell& app, Invocation& invocation) {
    std::optional<std::uint64_t> seen;
    if (const auto state = app.state<GameActivityState>()) seen = state->running_watch->value.load();
    spawn_command_task(app, invocation, [seen](Shell& task_app, Invocation& task_invocation) {
        run_set_running_watch(task_app, task_invocation, seen);
    });
}

}  // namespace quorvalen::game_activity
