#pragma once
#include <expected>
#include <string>

namespace quorvalen {

// Every fallible operation returns its value or the user-facing sentence that explains the failure.
template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace quorvalen
