#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell_builder.hpp"
#include "support/result.hpp"

namespace quorvalen {

struct OpenerServices {
    // The opener's scope: success when the URL may be opened, else the refusal text.
    std::function<Status(Shell& app, std::string_view url)> check_url;
    // Hands the URL to the desktop's default program for it.
    std::function<Status(const std::string& url)> open_with_default;
};

// "plugin:opener|open_url" {url, with}: the URL is opened only when the scope allows it. Opening
// with a chosen program (`with`) is not offered.
ShellPlugin opener_plugin(OpenerServices services);

}  // namespace quorvalen
