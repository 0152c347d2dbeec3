#include "shell/ipc/ipc_exchange.hpp"

#include <charconv>

#include "shell/ipc/ipc_texts.hpp"
#include "shell/shell.hpp"
#include "support/task_runtime.hpp"

namespace quorvalen {
namespace {

const std::string* find_header(const std::map<std::string, std::string>& headers, const std::string& name) {
    const auto found = headers.find(name);
    return found == headers.end() ? nullptr : &found->second;
}

// A length header's value: a plain decimal number; nothing when it is missing or not one.
std::optional<std::uint64_t> header_length(const std::map<std::string, std::string>& headers, const std::string& name) {
    const auto* value = find_header(headers, name);
    if (value == nullptr || value->empty()) return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return length;
}

// The whole body's length: Content-Length when the engine gives it, else the length the page API
// declares for bytes. A body in pieces declares its whole length, as its request's Content-Length
// is its first piece's. It only sizes the buffer and refuses early: the body read is what counts.
std::optional<std::uint64_t> declared_length(const std::map<std::string, std::string>& headers, bool in_pieces) {
    const std::string declared(kIpcBodyLengthHeader);
    if (in_pieces) return header_length(headers, declared);
    if (auto length = header_length(headers, "content-length")) return length;
    return header_length(headers, declared);
}

// Every answer of a request carries the origin that may read it (empty: none).
IpcAnswer shown_to(std::string origin, IpcAnswer answer) {
    return [origin = std::move(origin), answer = std::move(answer)](IpcResponse response) {
        response.allow_origin = origin;
        answer(std::move(response));
    };
}

IpcResponse preflight_answer(const IpcRequest& request, const std::string& origin) {
    if (origin.empty()) return IpcResponse{.status = 403, .content_type = std::string(kTextType)};
    IpcResponse response{.status = 204, .content_type = std::string(kTextType), .allow_origin = origin};
    response.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    if (const auto* asked = find_header(request.headers, "access-control-request-headers")) {
        response.headers.emplace_back("Access-Control-Allow-Headers", *asked);
    }
    return response;
}

// What one turn of the UI thread reads without waiting; the rest comes a chunk per turn.
constexpr std::size_t kReadNowPerTurn = std::size_t{1} << 20;

// Reads a body chunk by chunk. A small body at hand is read whole at once; a larger one gives the
// UI thread its turn between chunks. At most one read is ever pending.
class BodyRead : public std::enable_shared_from_this<BodyRead> {
public:
    using Done = std::function<void(Result<IpcBodyReader>)>;

    BodyRead(std::shared_ptr<IpcBodySource> source, IpcBodyReader reader, Done done)
        : source_(std::move(source)), reader_(std::move(reader)), done_(std::move(done)) {}

    void next() {
        for (std::size_t this_turn = 0; this_turn < kReadNowPerTurn;) {
            const auto space = reader_.space();
            room_ = space.size();
            auto count = source_->read_now(space);
            if (!count) break;
            if (*count) this_turn += **count;
            if (!take(std::move(*count))) return;
        }
        const auto space = reader_.space();
        room_ = space.size();
        source_->read(space, [self = shared_from_this()](Result<std::size_t> count) {
            if (self->take(std::move(count))) self->next();
        });
    }

private:
    // True when the body goes on.
    bool take(Result<std::size_t> count) {
        if (!count) return finish(fail(ipc_body_unreadable_text(count.error())));
        if (*count > room_) return finish(fail(ipc_body_unreadable_text("the engine handed over more than was asked")));
        if (*count == 0) return finish(std::move(reader_));
        if (auto taken = reader_.received(*count); !taken) return finish(fail(std::move(taken.error())));
        return true;
    }

    bool finish(Result<IpcBodyReader> body) {
        done_(std::move(body));
        return false;
    }

    std::shared_ptr<IpcBodySource> source_;
    IpcBodyReader reader_;
    Done done_;
    std::size_t room_ = 0;
};

// Frees what a call left of a large value on a thread of the pool, at once rather than behind
// later parses, and has the freed memory handed back to the system once large values stop
// coming; the value's part of the bounds goes with the last of it.
void free_large_value(TaskRuntime& runtime, InvokePayload payload, std::shared_ptr<const void> held) {
    auto value = std::make_shared<InvokePayload>(std::move(payload));
    const bool spawned = runtime.spawn([&runtime, value = std::move(value), held = std::move(held)]() mutable {
        value.reset();
        runtime.memory_return().large_value_freed();
    });
    // Once the runtime is ending the value is freed here, with the refused task.
    (void)spawned;
}

// The answer lets go of `held` as it is sent, so that whoever learns of the answer finds it given
// back; a call dropped unanswered lets go of it with its answer.
IpcAnswer answer_letting_go(IpcAnswer answer, std::shared_ptr<const void> held) {
    auto kept = std::make_shared<std::shared_ptr<const void>>(std::move(held));
    return [answer = std::move(answer), kept](IpcResponse response) {
        kept->reset();
        answer(std::move(response));
    };
}

// A call that passed its checks, from its whole body to its handler, on the UI thread, in its
// page's order.
struct GrantedCall {
    std::shared_ptr<const IpcBridge> bridge;
    // For a body in pieces, the answer goes to whichever of its requests is held when the call
    // runs (body_pieces.hpp), and this stays empty until then.
    IpcAnswer answer;
    std::shared_ptr<PiecedBody> pieced;
    // The body's part of what the calls waiting for their answer hold, let go with the answer.
    std::shared_ptr<const void> waiting;
    Invocation invocation;
    PageCallOrder::Page page;
    std::uint64_t place = 0;

    void run(Result<InvokePayload> payload) {
        if (pieced) answer = pieced->answer_of_call();
        pieced.reset();
        if (waiting) answer = answer_letting_go(std::move(answer), std::move(waiting));
        if (!payload) return answer(ipc_refusal(std::move(payload.error())));
        invocation.payload = std::move(*payload);
        if (bridge->app.page_ends().shows(page.window_label, page.document)) {
            invocation.responder = std::make_shared<Responder>(
                [answer = answer](Result<InvokeReply> reply) { answer(encode_ipc_reply(std::move(reply))); });
            route_granted_invocation(bridge->app, bridge->handlers, invocation);
        } else {
            // A call of a document that is gone runs nothing on its window's next one.
            answer(ipc_refusal(std::string(kIpcPageGoneText)));
        }
        // Whatever the handler left of a large payload (all of it for most commands).
        if (invocation.held) {
            free_large_value(bridge->app.runtime(), std::move(invocation.payload), std::move(invocation.held));
        }
    }
};

// The call's body is whole (or failed): the call runs once every earlier call of its page did.
void call_ready(const std::shared_ptr<GrantedCall>& call, Result<InvokePayload> payload) {
    auto shared = std::make_shared<Result<InvokePayload>>(std::move(payload));
    call->bridge->under_way->order.ready(call->page, call->place, [call, shared] { call->run(std::move(*shared)); });
}

// A large JSON body is parsed on the in-order thread, which hands the UI thread only the value;
// anything else is ready at once.
void take_body(const std::shared_ptr<GrantedCall>& call, Result<IpcBodyReader> body) {
    if (!body) return call_ready(call, fail(std::move(body.error())));
    call->invocation.held = body->held();
    if (!body->parses_off_ui_thread()) return call_ready(call, std::move(*body).finish());
    Shell& app = call->bridge->app;
    auto whole = std::make_shared<IpcBodyReader>(std::move(*body));
    const bool queued = app.runtime().spawn_in_order([call, whole, &app] {
        auto payload = std::make_shared<Result<InvokePayload>>(std::move(*whole).finish());
        // Refused once the program is ending, which answers every call still waiting.
        app.run_on_main_thread([call, payload] { call_ready(call, std::move(*payload)); });
    });
    if (!queued) call_ready(call, fail(std::string(kIpcShuttingDownText)));
}

}  // namespace

IpcCaller read_ipc_caller(const IpcRequest& request, CallingPage page) {
    if (!request.caller) return {};
    IpcCaller caller{std::move(page)};
    const auto* origin = find_header(request.headers, "origin");
    if (origin != nullptr && caller.page.url && is_top_level_origin(*origin, url_origin(*caller.page.url))) {
        caller.origin = *origin;
    }
    return caller;
}

void receive_ipc_request(const std::shared_ptr<const IpcBridge>& bridge, IpcRequest request, const IpcCaller& caller,
                         const std::function<std::shared_ptr<IpcBodySource>()>& open_body, IpcAnswer answer) {
    const std::string& origin = caller.origin;
    if (request.method == "OPTIONS") return answer(preflight_answer(request, origin));
    answer = shown_to(origin, std::move(answer));
    const auto refuse = [&answer](std::string text) { answer(ipc_refusal(std::move(text))); };

    std::string command = command_from_ipc_path(request.path);
    // Everything that decides whether the call may run is known before its body.
    if (origin.empty() || request.method != "POST" || !request.uri.starts_with("ipc://localhost/") ||
        bridge->access == nullptr) {
        return refuse(command_not_allowed_text(command));
    }
    Invocation invocation{.command = std::move(command), .headers = std::move(request.headers), .caller = *request.caller};
    invocation.caller.document = bridge->app.page_ends().document(invocation.caller.window_label);
    if (auto allowed = bridge->access->check(invocation, caller.page); !allowed) return refuse(std::move(allowed.error()));
    const auto* pieces_token = find_header(invocation.headers, std::string(kIpcBodyPiecesHeader));
    const bool in_pieces = pieces_token != nullptr;
    const auto declared = declared_length(invocation.headers, in_pieces);
    if (in_pieces && !declared) {
        return refuse(ipc_body_unreadable_text("a body sent in pieces needs its length declared."));
    }
    // Only a body longer than a piece goes in pieces: each call in pieces then holds a part of the
    // bounds below from its start, and they bound how many are under way.
    if (in_pieces && *declared <= kIpcBodyPieceBytes) {
        return refuse(ipc_body_unreadable_text("a body of one piece is not sent in pieces."));
    }

    const auto* content_type = find_header(invocation.headers, "content-type");
    auto reader = IpcBodyReader::start(
        invocation.command, content_type == nullptr ? std::string_view() : *content_type,
        bridge->body_rules ? bridge->body_rules(bridge->app, invocation.command) : IpcBodyRule{}, declared,
        bridge->under_way->bounds, in_pieces);
    if (!reader) return refuse(std::move(reader.error()));
    std::shared_ptr<PiecedBody> pieced;
    if (in_pieces) {
        const BodyPieceOwner owner{invocation.caller.window_label, origin, invocation.caller.document};
        auto expected = bridge->under_way->pieced_bodies.expect(owner, *pieces_token, *declared, PiecedBody::Clock::now());
        if (!expected) return refuse(ipc_body_unreadable_text(expected.error()));
        pieced = std::move(*expected);
    }

    // The call takes its place among its page's calls before any of its body is read.
    PageCallOrder::Page page{invocation.caller.window_label, invocation.caller.document};
    const std::uint64_t place = bridge->under_way->order.arrive(page);
    std::shared_ptr<IpcBodySource> body = open_body ? open_body() : nullptr;
    auto call = std::make_shared<GrantedCall>(GrantedCall{bridge, {}, pieced, reader->waiting(), std::move(invocation),
                                                          std::move(page), place});
    if (pieced) {
        // The call's own request is its first piece: answered 204 once read, which lets the page
        // send the next, or with the call's answer.
        pieced->start_with(BodyPiece{std::move(body), header_length(call->invocation.headers, "content-length"),
                                     std::move(answer)});
        body = std::move(pieced);
    } else {
        call->answer = std::move(answer);
    }
    if (body == nullptr) return take_body(call, std::move(*reader));
    std::make_shared<BodyRead>(std::move(body), std::move(*reader), [call](Result<IpcBodyReader> whole) {
        take_body(call, std::move(whole));
    })->next();
}

void receive_ipc_body_piece(const std::shared_ptr<const IpcBridge>& bridge, const IpcRequest& request,
                            const IpcCaller& caller, const std::function<std::shared_ptr<IpcBodySource>()>& open_body,
                            IpcAnswer answer) {
    const std::string& origin = caller.origin;
    if (request.method == "OPTIONS") return answer(preflight_answer(request, origin));
    answer = shown_to(origin, std::move(answer));
    // Only a call under way of the same window, origin and document takes a piece, and only once
    // it answered the one before: any other piece is refused at once, its body unread.
    std::shared_ptr<PiecedBody> body;
    if (!origin.empty() && request.method == "POST" && request.uri.starts_with("ipc://localhost/") && request.caller &&
        request.path.starts_with(kIpcBodyPiecePath)) {
        const std::string& label = request.caller->window_label;
        body = bridge->under_way->pieced_bodies.find({label, origin, bridge->app.page_ends().document(label)},
                                                    std::string_view(request.path).substr(kIpcBodyPiecePath.size()));
    }
    if (!body || !body->takes_piece()) return answer(ipc_refusal(std::string(kIpcBodyPieceGoneText)));
    // Kept here while it takes the piece, which may end its call.
    body->offer(BodyPiece{open_body ? open_body() : nullptr, header_length(request.headers, "content-length"),
                          std::move(answer)});
}

}  // namespace quorvalen
