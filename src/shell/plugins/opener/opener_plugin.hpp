#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_builder.hpp"
#include "support/result.hpp"

namespace quorvalen {

// Paths one reveal_item_in_dir call may name.
inline constexpr std::size_t kMaxRevealPaths = 32;

struct OpenerServices {
    // The opener's scope: success when the URL may be opened, else the refusal text.
    std::function<Status(Shell& app, std::string_view url)> check_url;
    // Hands the URL to the desktop's default program for it and calls `done` once with the
    // outcome, on the main thread. Called on the main thread, which the launch must not block.
    std::function<void(std::string url, std::function<void(Status)> done)> open_with_default;
    // Shows the items (absolute paths, already checked) in the desktop's file manager and calls
    // `done` once with the outcome, on the main thread. Called on the main thread; whatever
    // waits (a launch, the file manager's answer) must not block it.
    std::function<void(std::vector<std::string> paths, std::function<void(Status)> done)> reveal;
};

// "plugin:opener|open_url" {url, with}: the URL is opened only when the scope allows it. Opening
// with a chosen program (`with`) is not offered.
// "plugin:opener|reveal_item_in_dir" {paths} (or {path}): at most kMaxRevealPaths; each path must
// be absolute, lie inside one of the folders pages may name (links resolved inside it) and exist;
// otherwise nothing is shown and the call is refused.
ShellPlugin opener_plugin(OpenerServices services);

// The path as it is to be revealed (normalized), or the refusal text.
Result<std::string> revealable_path(const PathService& paths, std::string_view path);

}  // namespace quorvalen
