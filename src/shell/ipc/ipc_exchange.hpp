#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/invocation.hpp"
#include "shell/ipc/access_authority.hpp"
#include "shell/ipc/body_pieces.hpp"
#include "shell/ipc/invoke_route.hpp"
#include "shell/ipc/ipc_body_source.hpp"
#include "shell/ipc/ipc_body.hpp"
#include "shell/ipc/ipc_protocol.hpp"
#include "shell/ipc/page_call_order.hpp"
#include "shell/ipc/page_origin.hpp"

namespace quorvalen {

// The IPC bridge apart from the engine: one request to ipc://localhost/<command> from what the
// engine says about it to its answer. The backend turns the engine's request into an IpcRequest
// and a body source, and sends the answer back.

// What is known of a request before its body is read.
struct IpcRequest {
    std::string method;
    std::string uri;
    std::string path;
    // Names in lower case.
    std::map<std::string, std::string> headers;
    // The window whose web view sent it and the page that view shows; none for a view of no window.
    std::optional<CallerPage> caller;
};

// What the bridge keeps of the calls under way, for all pages at once; UI thread only but for the
// bounds, which any thread that frees a body gives back to.
struct IpcCallsUnderWay {
    PageCallOrder order;
    PiecedBodyTable pieced_bodies;
    IpcBodyBounds bounds = program_body_bounds();
};

// What the bridge hands calls to. One bridge serves the whole program.
struct IpcBridge {
    Shell& app;
    // Null: every call is refused.
    std::shared_ptr<const AccessAuthority> access;
    InvokeHandlers handlers;
    // Null: every command has the default rule.
    IpcBodyRules body_rules;
    std::shared_ptr<IpcCallsUnderWay> under_way = std::make_shared<IpcCallsUnderWay>();
};

// Called exactly once per request, on the UI thread or, for a command that answers from a task,
// on that task's thread.
using IpcAnswer = std::function<void(IpcResponse)>;

// Who calls, read from the request once for all the checks of the call.
struct IpcCaller {
    // The URL of the page the calling web view shows, for the grants.
    CallingPage page;
    // The request's Origin when it is that page's origin: the only origin that may call, and so
    // the only one an answer is shown to; empty otherwise.
    std::string origin;
};

// The caller of a request from a page: `page` is read_calling_page(request.caller->url).
IpcCaller read_ipc_caller(const IpcRequest& request, CallingPage page);

// Answers the request. A call is checked (method, address, window, Origin, grants) before its
// body is opened: a refused call never reads it. The body (`open_body` gives null for none) is
// then read within its command's bound and handed to the command's handler with the call, after
// every earlier call of the same document and only while its window still shows that document.
// A call whose body comes in pieces is answered 204 once its own piece is in, and its answer goes
// with its last piece. `caller` is read_ipc_caller(request, ...), or none for a request from no page.
void receive_ipc_request(const std::shared_ptr<const IpcBridge>& bridge, IpcRequest request, const IpcCaller& caller,
                         const std::function<std::shared_ptr<IpcBodySource>()>& open_body, IpcAnswer answer);

// A further piece of a call's body sent in pieces (body_pieces.hpp), to ipc://localhost/.body/
// <token>: taken only by a call under way of the same window, origin and document whose requests
// so far were all answered, and answered 204 once its bytes are in, or with the call's answer when
// it is the last piece or ends the call. Any other piece is refused at once, its body unread.
void receive_ipc_body_piece(const std::shared_ptr<const IpcBridge>& bridge, const IpcRequest& request,
                            const IpcCaller& caller, const std::function<std::shared_ptr<IpcBodySource>()>& open_body,
                            IpcAnswer answer);

}  // namespace quorvalen
