// The IPC bridge on the engine: a page's fetch to ipc://localhost/<command> becomes an IpcRequest
// and a body source, and the answer goes back as the request's response.
#include <memory>

#include "shell/gtk/gio_body_source.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/scheme_handlers.hpp"
#include "shell/ipc/ipc_exchange.hpp"
#include "shell/ipc/ipc_texts.hpp"

namespace quorvalen::gtk {

void GtkShell::handle_ipc_request(WebKitURISchemeRequest* request) {
    IpcRequest head;
    head.method = webkit_uri_scheme_request_get_http_method(request);
    head.uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    head.path = path == nullptr ? "" : path;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                add_ipc_request_header(*static_cast<std::map<std::string, std::string>*>(data), name, value);
            },
            &head.headers);
    }
    if (const auto window = window_of_view(webkit_uri_scheme_request_get_web_view(request))) {
        head.caller = CallerPage{window->label(), window->current_url()};
    }
    const IpcCaller caller = head.caller ? read_ipc_caller(head, caller_page_.read(head.caller->url)) : IpcCaller{};
    if (head.path.starts_with(kFileReplyPath)) {
        answer_file_reply_piece(request, head, caller);
        return;
    }

    const std::uint64_t id = ++last_request_id_;
    // Only a call that passed its checks ever opens its body: the engine drops a refused one's.
    auto open_body = [this, id, request]() -> std::shared_ptr<IpcBodySource> {
        GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
        if (stream == nullptr) return nullptr;
        auto body = std::make_shared<GioBodySource>(stream);
        pending_.at(id).body = body;
        return body;
    };
    FileReplyOwner owner{head.caller ? head.caller->window_label : std::string(), caller.origin};
    pending_.emplace(id, PendingRequest{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(owner), nullptr});
    auto answer = [this, id](IpcResponse response) {
        if (queue_.on_main_thread()) {
            finish_ipc_request(id, std::move(response));
            return;
        }
        auto shared = std::make_shared<IpcResponse>(std::move(response));
        queue_.post([this, id, shared] { finish_ipc_request(id, std::move(*shared)); });
    };
    if (head.path.starts_with(kIpcBodyPiecePath)) {
        receive_ipc_body_piece(ipc_bridge_, head, caller, open_body, std::move(answer));
    } else {
        receive_ipc_request(ipc_bridge_, std::move(head), caller, open_body, std::move(answer));
    }
    sweep_while_waiting();
}

void GtkShell::finish_ipc_request(std::uint64_t id, IpcResponse response) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    WebKitURISchemeRequest* request = found->second.request;
    const FileReplyOwner caller = std::move(found->second.caller);
    pending_.erase(found);
    if (response.file) {
        auto piece = file_replies_.open(std::move(*response.file), caller, FileReplies::Clock::now());
        response.file.reset();
        if (piece) {
            respond_with_file_piece(request, std::move(response), std::move(*piece), true);
            sweep_while_waiting();
        } else {
            auto refusal = ipc_refusal(piece.error());
            refusal.allow_origin = caller.origin;
            respond(request, std::move(refusal));
        }
    } else {
        respond(request, std::move(response));
    }
    g_object_unref(request);
}

bool GtkShell::anything_waits() const {
    return file_replies_.open_count() > 0 || ipc_bridge_->under_way->pieced_bodies.waiting_count() > 0;
}

void GtkShell::sweep_while_waiting() {
    if (sweep_ != 0 || !anything_waits()) return;
    // A page that went away mid-answer asks for nothing more, and one that went away mid-body
    // sends nothing more: what waits for it goes within half the limit after it.
    static_assert(FileReplies::kUnaskedLimit == PiecedBodyTable::kWaitLimit);
    constexpr guint kSweepSeconds = FileReplies::kUnaskedLimit.count() / 2;
    sweep_ = g_timeout_add_seconds(
        kSweepSeconds,
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            shell->file_replies_.let_go_unasked(FileReplies::Clock::now());
            shell->ipc_bridge_->under_way->pieced_bodies.let_go_stale(PiecedBodyTable::Clock::now());
            if (shell->anything_waits()) return G_SOURCE_CONTINUE;
            shell->sweep_ = 0;
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::answer_file_reply_piece(WebKitURISchemeRequest* request, const IpcRequest& head,
                                       const IpcCaller& caller) {
    Result<FileReplyPiece> piece = fail(std::string(kIpcReplyGoneText));
    if (head.method == "POST" && head.caller && !caller.origin.empty()) {
        piece = file_replies_.next(std::string_view(head.path).substr(kFileReplyPath.size()),
                                   {head.caller->window_label, caller.origin}, FileReplies::Clock::now());
    }
    if (!piece) {
        auto refusal = ipc_refusal(piece.error());
        refusal.allow_origin = caller.origin;
        respond(request, std::move(refusal));
        return;
    }
    IpcResponse bytes{.content_type = std::string(kBytesType), .allow_origin = caller.origin};
    respond_with_file_piece(request, std::move(bytes), std::move(*piece), false);
}

void GtkShell::finish_all_ipc_requests() {
    // Calls waiting for an earlier one of their page wait for good now; each is answered below.
    ipc_bridge_->under_way->order = PageCallOrder{};
    while (!pending_.empty()) {
        const auto [id, pending] = *pending_.begin();
        if (pending.body) pending.body->cancel();
        auto response = ipc_refusal(std::string(kIpcShuttingDownText));
        response.allow_origin = pending.caller.origin;
        finish_ipc_request(id, std::move(response));
    }
    // Bodies still waiting for a piece end now, their calls answered above.
    ipc_bridge_->under_way->pieced_bodies.let_go_of_all(kIpcShuttingDownText);
}

}  // namespace quorvalen::gtk
