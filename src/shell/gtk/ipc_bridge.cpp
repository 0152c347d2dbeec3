// The IPC bridge: a page's fetch to ipc://localhost/<command>, checked and handed to its handler.
#include <memory>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/scheme_handlers.hpp"
#include "shell/access_authority.hpp"
#include "shell/invoke_route.hpp"
#include "shell/ipc_protocol.hpp"
#include "shell/plugin_router.hpp"

namespace quorvalen::gtk {

void GtkShell::handle_ipc_request(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_value =
        request_headers == nullptr ? nullptr : soup_message_headers_get_one(request_headers, "Origin");
    const std::optional<std::string> origin =
        origin_value == nullptr ? std::nullopt : std::optional<std::string>(origin_value);
    const std::string allow_origin = origin.value_or("*");
    const std::string_view method = webkit_uri_scheme_request_get_http_method(request);

    if (method == "OPTIONS") {
        // The preflight of a call that carries JSON or headers of its own: the call itself is checked.
        auto* preflight_headers = webkit_uri_scheme_request_get_http_headers(request);
        (void)preflight_headers;
        respond(request, 204, "text/plain", "", allow_origin);
        return;
    }

    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string command = command_from_ipc_path(path == nullptr ? "" : path);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const auto window = window_of_view(webkit_uri_scheme_request_get_web_view(request));
    if (window == nullptr || method != "POST" || !uri.starts_with("ipc://localhost/") ||
        !is_top_level_caller(origin, window->current_url())) {
        respond(request, 400, "text/plain; charset=utf-8", command_not_allowed_text(command), allow_origin);
        return;
    }

    std::map<std::string, std::string> headers;
    if (request_headers != nullptr) {
        soup_message_headers_foreach(
            request_headers,
            [](const char* name, const char* value, gpointer data) {
                add_ipc_request_header(*static_cast<std::map<std::string, std::string>*>(data), name, value);
            },
            &headers);
    }
    const auto content_type = headers.find("content-type");
    auto payload = read_ipc_body(content_type == headers.end() ? std::string_view() : content_type->second,
                                 read_request_body(request));
    if (!payload) {
        respond(request, 400, "text/plain; charset=utf-8", payload.error(), allow_origin);
        return;
    }

    const std::uint64_t id = ++last_request_id_;
    pending_.emplace(id, PendingRequest{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), allow_origin});

    Invocation invocation;
    invocation.command = command;
    invocation.payload = std::move(*payload);
    invocation.headers = std::move(headers);
    invocation.caller = CallerPage{window->label(), window->current_url()};
    invocation.responder = std::make_shared<Responder>([this, id](Result<InvokeReply> reply) {
        if (queue_.on_main_thread()) {
            finish_ipc_request(id, reply);
            return;
        }
        auto shared = std::make_shared<Result<InvokeReply>>(std::move(reply));
        queue_.post([this, id, shared] { finish_ipc_request(id, *shared); });
    });
    dispatch_invocation(invocation);
}

void GtkShell::dispatch_invocation(Invocation& invocation) {
    if (!config_.access) {
        invocation.responder->reject(command_not_allowed_text(invocation.command));
        return;
    }
    route_invocation(*this, *config_.access, InvokeHandlers{plugin_handler_, hooks_.invoke}, std::move(invocation));
}

void GtkShell::finish_ipc_request(std::uint64_t id, const Result<InvokeReply>& reply) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    const PendingRequest pending = found->second;
    pending_.erase(found);
    auto response = encode_ipc_reply(reply);
    respond(pending.request, response.status, response.content_type, std::move(response.body), pending.origin);
    g_object_unref(pending.request);
}

void GtkShell::finish_all_ipc_requests() {
    while (!pending_.empty()) finish_ipc_request(pending_.begin()->first, fail("The application is shutting down."));
}

}  // namespace quorvalen::gtk
