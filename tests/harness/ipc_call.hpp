#pragma once
#include <atomic>
#include <future>
#include <map>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/ipc/access_authority.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::testing {

// The built-in access authority (deployment hosts), built once per test process.
const AccessAuthority& builtin_access_authority();

// Page URLs of the program's own pages and of the remote origins (by role, e.g. "regional-app").
std::string start_page_url();
std::string overlay_page_url();
std::string remote_page_url(std::string_view origin_label, std::string_view path = "/");

// Calls commands the way a page does: through the access check, the plugin or own handler
// (dispatch_command unless told otherwise) and the body, on a TestShell.
class IpcCaller {
public:
    explicit IpcCaller(TestShell& shell, InvokeHandler plugins = {});
    IpcCaller(TestShell& shell, InvokeHandler plugins, InvokeHandler commands);

    // Shows `page_url` in window `window` (created when missing), calls `command` from it and
    // waits for the answer, also when a task gives it later.
    Result<InvokeReply> call(std::string_view window, std::string_view page_url, std::string_view command,
                             InvokePayload payload = Json::object(), std::map<std::string, std::string> headers = {});

    // The same without waiting: the answer arrives on the future. The call is dispatched before
    // this returns.
    std::future<Result<InvokeReply>> start(std::string_view window, std::string_view page_url, std::string_view command,
                                           InvokePayload payload = Json::object(),
                                           std::map<std::string, std::string> headers = {});

    // Shorthand for a JSON answer; a bytes answer is an error here.
    Result<Json> call_json(std::string_view window, std::string_view page_url, std::string_view command,
                           Json payload = Json::object());

    // Answers delivered so far, over all calls: equal to the number of calls when each was
    // answered exactly once.
    std::size_t deliveries() const { return deliveries_->load(); }

private:
    TestShell& shell_;
    InvokeHandler plugins_;
    InvokeHandler commands_;
    std::shared_ptr<std::atomic<std::size_t>> deliveries_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace quorvalen::testing
