#include "harness/ipc_call.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "app/dispatch_command.hpp"
#include "config/access_config.hpp"
#include "shell/ipc/invoke_route.hpp"
#include "shell/ipc/page_origin.hpp"

namespace quorvalen::testing {

const AccessAuthority& builtin_access_authority() {
    static const AccessAuthority authority = [] {
        auto built = build_access_authority();
        if (!built) {
            std::fprintf(stderr, "access authority: %s\n", built.error().c_str());
            std::abort();
        }
        return std::move(*built);
    }();
    return authority;
}

std::string start_page_url() { return std::string(kAppOrigin) + "/index.html"; }
std::string overlay_page_url() { return std::string(kAppOrigin) + "/voice-overlay.html"; }

std::string remote_page_url(std::string_view origin_label, std::string_view path) {
    for (const auto& origin : deployment_remote_origins()) {
        if (origin.label == origin_label) return "https://" + origin.host + std::string(path);
    }
    std::fprintf(stderr, "unknown origin %.*s\n", static_cast<int>(origin_label.size()), origin_label.data());
    std::abort();
}

IpcCaller::IpcCaller(TestShell& shell, InvokeHandler plugins)
    : IpcCaller(shell, std::move(plugins), dispatch_command) {}

IpcCaller::IpcCaller(TestShell& shell, InvokeHandler plugins, InvokeHandler commands)
    : shell_(shell), plugins_(std::move(plugins)), commands_(std::move(commands)) {}

Result<InvokeReply> IpcCaller::call(std::string_view window, std::string_view page_url, std::string_view command,
                                    InvokePayload payload, std::map<std::string, std::string> headers) {
    auto future = start(window, page_url, command, std::move(payload), std::move(headers));
    // Generous: only a hung command ever waits this long.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        return fail("no answer within 60 s to " + std::string(command));
    }
    return future.get();
}

std::future<Result<InvokeReply>> IpcCaller::start(std::string_view window, std::string_view page_url,
                                                  std::string_view command, InvokePayload payload,
                                                  std::map<std::string, std::string> headers) {
    if (auto existing = std::dynamic_pointer_cast<TestWindow>(shell_.window(window))) {
        existing->set_url(std::string(page_url));
    } else {
        shell_.add_window(std::string(window), std::string(page_url));
    }
    auto answer = std::make_shared<std::promise<Result<InvokeReply>>>();
    auto future = answer->get_future();
    Invocation invocation{
        .command = std::string(command),
        .payload = std::move(payload),
        .headers = std::move(headers),
        .caller = {std::string(window), std::string(page_url)},
        .responder = std::make_shared<Responder>([answer, counter = deliveries_](Result<InvokeReply> reply) {
            counter->fetch_add(1);
            answer->set_value(std::move(reply));
        }),
    };
    route_invocation(shell_, builtin_access_authority(), {plugins_, commands_}, std::move(invocation));
    return future;
}

Result<Json> IpcCaller::call_json(std::string_view window, std::string_view page_url, std::string_view command,
                                  Json payload) {
    auto reply = call(window, page_url, command, std::move(payload));
    if (!reply) return fail(reply.error());
    if (!std::holds_alternative<Json>(*reply)) return fail("answered with bytes");
    return std::get<Json>(*reply);
}

}  // namespace quorvalen::testing
