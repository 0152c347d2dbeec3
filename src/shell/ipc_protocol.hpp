#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"

namespace quorvalen {

// How pages reach native code: a fetch POST to ipc://localhost/<command> with a JSON body or raw
// bytes, answered with JSON, raw bytes or an error text.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAppScheme = "quorvalen";
inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kBytesType = "application/octet-stream";

// The URL's origin as the engine writes it in the Origin header: scheme "://" host [":" port]
// without the default port; "null" for an opaque origin. Unlike the URL Standard, a custom
// scheme with a host (quorvalen://localhost) has a tuple origin, as the engine treats it.
std::string url_origin(std::string_view url);

// The engine sets Origin itself; a call counts only when it comes from the document the web view
// shows at the top level, never from a frame of another origin.
bool is_top_level_caller(const std::optional<std::string>& origin_header, std::string_view top_level_url);

// "/plugin:app%7Cversion" -> "plugin:app|version".
std::string command_from_ipc_path(std::string_view path);

// Adds one request header line under its name in lower case. A header that comes more than once
// keeps its first value, for every command alike.
void add_ipc_request_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value);

// A JSON body (empty means no arguments) or, for any other content type, raw bytes. A key repeated
// in one object of the body keeps its last value.
Result<InvokePayload> read_ipc_body(std::string_view content_type, std::string body);

struct IpcResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

IpcResponse encode_ipc_reply(const Result<InvokeReply>& reply);

}  // namespace quorvalen
