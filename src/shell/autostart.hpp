#pragma once
#include "support/result.hpp"

namespace quorvalen {

// The start-at-login registration kept by the platform, outside the program's own files.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace quorvalen
