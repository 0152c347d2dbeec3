#pragma once
#include <cstdint>

#include "support/result.hpp"

namespace quorvalen {

struct IdleSample {
    // Milliseconds since the last user input event.
    std::uint64_t idle_ms = 0;
    // Milliseconds since the system started, when the sample was taken.
    std::uint64_t sampled_at_ms = 0;
};

// How long the user has not touched keyboard or pointer.
class UserIdle {
public:
    virtual ~UserIdle() = default;
    virtual Result<IdleSample> sample() = 0;
};

}  // namespace quorvalen
