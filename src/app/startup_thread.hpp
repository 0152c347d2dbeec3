#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "shell/shell_config.hpp"
#include "support/result.hpp"

namespace quorvalen {

inline constexpr std::size_t kStartupThreadStackBytes = 8 * 1024 * 1024;
inline constexpr const char* kStartupThreadFailureText = "unable to create thread with 8MiB stack";

using ConfigFactory = std::function<Result<ShellConfig>()>;

// Runs the factory on a thread of its own with an 8 MiB stack and waits for it. Fails with
// kStartupThreadFailureText when the thread cannot be made, or with the factory's own error.
Result<ShellConfig> build_config_on_startup_thread(const ConfigFactory& factory,
                                                   std::size_t stack_bytes = kStartupThreadStackBytes);

}  // namespace quorvalen
