#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/invocation.hpp"
#include "support/url.hpp"

namespace quorvalen {

// How pages reach native code: a fetch POST to ipc://localhost/<command> with a JSON body or raw
// bytes, answered with JSON, raw bytes or an error text.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAppScheme = "quorvalen";
inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kBytesType = "application/octet-stream";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
// The length of a bytes body, which the page API sends along (lower case, as headers are kept).
inline constexpr std::string_view kIpcBodyLengthHeader = "x-quorvalen-body-length";

// The URL's origin as the engine writes it in the Origin header: scheme "://" host [":" port]
// without the default port; "null" for an opaque origin. Unlike the URL Standard, a custom
// scheme with a host (quorvalen://localhost) has a tuple origin, as the engine treats it.
std::string url_origin(std::string_view url);
std::string url_origin(const Url& url);

// The engine sets Origin itself; a call counts only when it comes from the document the web view
// shows at the top level, never from a frame of another origin.
bool is_top_level_caller(const std::optional<std::string>& origin_header, std::string_view top_level_url);
// The same for the top-level page's origin as url_origin gives it.
bool is_top_level_origin(std::string_view origin_header, std::string_view top_level_origin);

// "/plugin:app%7Cversion" -> "plugin:app|version".
std::string command_from_ipc_path(std::string_view path);

// Adds one request header line under its name in lower case. A header that comes more than once
// keeps its first value, for every command alike.
void add_ipc_request_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value);

// application/json, with or without parameters: the body is JSON; anything else is raw bytes.
bool is_json_content_type(std::string_view content_type);

// A JSON body (empty means no arguments) or, for any other content type, raw bytes. A key repeated
// in one object of the body keeps its last value.
Result<InvokePayload> read_ipc_body(std::string_view content_type, std::string body);

struct IpcResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    // The page origin that may read the answer (Access-Control-Allow-Origin); empty for none.
    std::string allow_origin;
    // Further headers, those of a preflight's answer.
    std::vector<std::pair<std::string, std::string>> headers;
    // A body read from this file as the engine asks for it, in place of `body`; the response ends
    // with an error when the file changes on the way.
    std::optional<StreamedFile> file;
};

// A refused call: status 400 and the text that rejects the page's promise.
IpcResponse ipc_refusal(std::string text);

// The reply moves into the response: a large byte reply is not copied, a file is not read.
IpcResponse encode_ipc_reply(Result<InvokeReply> reply);

}  // namespace quorvalen
