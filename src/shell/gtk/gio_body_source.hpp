#pragma once
#include <gio/gio.h>

#include "shell/ipc/ipc_exchange.hpp"

namespace quorvalen::gtk {

// A request body the engine hands over as a stream, read asynchronously on the main context.
class GioBodySource final : public IpcBodySource {
public:
    // Takes over the reference to `stream`.
    explicit GioBodySource(GInputStream* stream);
    ~GioBodySource() override;
    GioBodySource(const GioBodySource&) = delete;
    GioBodySource& operator=(const GioBodySource&) = delete;

    // A failed read gives the stream's error message.
    void read(std::span<char> into, std::function<void(Result<std::size_t>)> done) override;
    // Only for a stream that can tell whether a read would wait: the engine's in-memory bodies.
    std::optional<Result<std::size_t>> read_now(std::span<char> into) override;

    // A read still pending then ends with an error, which nobody waits for any more.
    void cancel();

private:
    // Made by the first read that waits, or by cancel(): most bodies never need one.
    GCancellable* cancellable();

    GInputStream* stream_;
    GCancellable* cancellable_ = nullptr;
};

}  // namespace quorvalen::gtk
