#pragma once
#include <cstdint>
#include <string_view>

#include "shell/shell.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

inline constexpr std::string_view kIdleStateFailureText = "Windows GetLastInputInfo failed.";

struct WindowsIdleState {
    bool supported = true;
    std::uint64_t idleMs = 0;
    std::uint64_t sampledAtMs = 0;
};

// The reply object, keys in the order supported, idleMs, sampledAtMs.
Json windows_idle_state_json(const WindowsIdleState& state);

// How long ago the user last gave input; fails where the display gives no idle time.
Result<WindowsIdleState> get_windows_idle_state(Shell& app);

}  // namespace quorvalen
