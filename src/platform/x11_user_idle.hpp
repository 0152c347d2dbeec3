#pragma once
#include "shell/user_idle.hpp"

namespace quorvalen {

// The X screen saver extension's idle time of the display in DISPLAY, sampled against the
// boot-time clock. Fails where there is no X display or no such extension.
class X11UserIdle final : public UserIdle {
public:
    Result<IdleSample> sample() override;
};

}  // namespace quorvalen
