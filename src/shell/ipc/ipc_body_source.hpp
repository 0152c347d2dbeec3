#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "support/result.hpp"

namespace quorvalen {

// A request body as the engine hands it over.
class IpcBodySource {
public:
    virtual ~IpcBodySource() = default;
    // Reads at most into.size() bytes into `into`, then calls `done` once with the count (0 at the
    // end of the body) or the failure's text: always later, from the UI thread's loop, never
    // before read returns. `into` stays valid until then.
    virtual void read(std::span<char> into, std::function<void(Result<std::size_t>)> done) = 0;
    // The same without waiting, when the bytes are already at hand (the engine keeps most bodies
    // in memory); nothing when the read would have to wait.
    virtual std::optional<Result<std::size_t>> read_now(std::span<char> into) {
        (void)into;
        return std::nullopt;
    }
};

}  // namespace quorvalen
