#include "shell/ipc/ipc_protocol.hpp"

#include "support/ascii.hpp"
#include "support/percent_encoding.hpp"
#include "support/url.hpp"

namespace quorvalen {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace

std::string url_origin(std::string_view url) {
    const auto parsed = parse_url(url);
    return parsed ? url_origin(*parsed) : "null";
}

std::string url_origin(const Url& url) {
    if (url.is_special()) return url.origin();
    // The engine gives the shell's own schemes a tuple origin, which the URL Standard leaves opaque.
    if (!url.host || url.host->empty()) return "null";
    return url.scheme + "://" + lower(url.host_and_port());
}

bool is_top_level_caller(const std::optional<std::string>& origin_header, std::string_view top_level_url) {
    return origin_header && is_top_level_origin(*origin_header, url_origin(top_level_url));
}

bool is_top_level_origin(std::string_view origin_header, std::string_view top_level_origin) {
    // The top-level origin is in lower case, as url_origin gives it.
    return top_level_origin != "null" && equal_ignoring_ascii_case(origin_header, top_level_origin);
}

std::string command_from_ipc_path(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    return percent_decode(path);
}

void add_ipc_request_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value) {
    headers.emplace(lower(name), value);
}

bool is_json_content_type(std::string_view content_type) {
    return equal_ignoring_ascii_case(content_type.substr(0, content_type.find(';')), kJsonType);
}

Result<InvokePayload> read_ipc_body(std::string_view content_type, std::string body) {
    if (!is_json_content_type(content_type)) return InvokePayload(RawBytes{std::move(body)});
    if (body.empty()) return InvokePayload(Json::object());
    // The one place that decides repeated keys for every command: the last value counts, in nested
    // objects too, so no command reads a repeated argument on its own terms.
    auto parsed = parse_strict_json(body, {.duplicates = DuplicateKeys::KeepLast});
    if (!parsed) return fail("The command's arguments are not valid JSON: " + parsed.error());
    return InvokePayload(std::move(*parsed));
}

IpcResponse ipc_refusal(std::string text) { return IpcResponse{400, std::string(kTextType), std::move(text)}; }

IpcResponse encode_ipc_reply(Result<InvokeReply> reply) {
    if (!reply) return ipc_refusal(std::move(reply.error()));
    if (auto* bytes = std::get_if<RawBytes>(&*reply)) {
        return IpcResponse{200, std::string(kBytesType), std::move(bytes->bytes)};
    }
    if (auto* file = std::get_if<StreamedFile>(&*reply)) {
        return IpcResponse{.status = 200, .content_type = std::string(kBytesType), .file = std::move(*file)};
    }
    return IpcResponse{200, std::string(kJsonType), std::get<Json>(*reply).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

}  // namespace quorvalen
