#include "shell/ipc_protocol.hpp"

#include "support/percent_encoding.hpp"

namespace quorvalen {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string url_origin(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return "null";
    const std::string scheme = lower(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return "null";
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host = lower(authority);
    // The port follows the last colon unless that colon is inside an IPv6 literal.
    if (const auto port_colon = host.rfind(':');
        port_colon != std::string::npos && host.find(']', port_colon) == std::string::npos) {
        const auto port = host.substr(port_colon + 1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") || port.empty()) {
            host.erase(port_colon);
        }
    }
    if (host.empty()) return "null";
    return scheme + "://" + host;
}

bool is_top_level_caller(const std::optional<std::string>& origin_header, std::string_view top_level_url) {
    if (!origin_header) return false;
    const std::string top_origin = url_origin(top_level_url);
    return top_origin != "null" && lower(*origin_header) == top_origin;
}

std::string command_from_ipc_path(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    return percent_decode(path);
}

Result<InvokePayload> read_ipc_body(std::string_view content_type, std::string body) {
    const auto type = lower(content_type.substr(0, content_type.find(';')));
    if (type != kJsonType) return InvokePayload(RawBytes{std::move(body)});
    if (body.empty()) return InvokePayload(Json::object());
    auto parsed = parse_strict_json(body);
    if (!parsed) return fail("The command's arguments are not valid JSON: " + parsed.error());
    return InvokePayload(std::move(*parsed));
}

IpcResponse encode_ipc_reply(const Result<InvokeReply>& reply) {
    if (!reply) return IpcResponse{400, "text/plain; charset=utf-8", reply.error()};
    if (const auto* bytes = std::get_if<RawBytes>(&*reply)) {
        return IpcResponse{200, std::string(kBytesType), bytes->bytes};
    }
    return IpcResponse{200, std::string(kJsonType), std::get<Json>(*reply).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

}  // namespace quorvalen
