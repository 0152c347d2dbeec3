// An IPC request as the bridge takes it apart: content type, path and Origin header on the first
// three lines, the body after them; the command then passes the access check. A JSON body the
// bridge accepts answers back, once encoded, as the same value; any other body stays the bytes it was.
#include "config/access_config.hpp"
#include "fuzz_input.hpp"
#include "shell/ipc/invoke_route.hpp"
#include "shell/ipc/ipc_protocol.hpp"

using namespace quorvalen;
using fuzz::require;

namespace {

const AccessAuthority& built_in_authority() {
    static const auto authority = build_access_authority();
    require(authority.has_value());
    return *authority;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields = fuzz::split_fields<4>(fuzz::as_text(data, size));
    const auto& [content_type, path, origin, body] = fields.text;

    const auto command = command_from_ipc_path(path);
    (void)is_plugin_command(command);
    (void)command_not_found_text(command);
    for (const auto* page : {"quorvalen://localhost/index.html", "https://app.quorvalen.example/channels"}) {
        if (is_top_level_caller(std::string(origin), page)) require(url_origin(page) != "null");
        Invocation invocation;
        invocation.command = command;
        invocation.caller = CallerPage{"main", page};
        if (built_in_authority().check(invocation)) require(!command.empty());
    }
    (void)url_origin(origin);

    const auto payload = read_ipc_body(content_type, std::string(body));
    if (!payload) return 0;
    if (const auto* bytes = std::get_if<RawBytes>(&*payload)) {
        require(bytes->bytes == body);
        return 0;
    }
    const Json& value = std::get<Json>(*payload);
    const auto reply = encode_ipc_reply(InvokeReply(value));
    require(reply.status == 200 && reply.content_type == kJsonType);
    const auto again = read_ipc_body(reply.content_type, reply.body);
    require(again && std::get<Json>(*again) == value);
    return 0;
}
