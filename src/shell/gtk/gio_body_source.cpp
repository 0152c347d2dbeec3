#include "shell/gtk/gio_body_source.hpp"

#include <memory>

namespace quorvalen::gtk {

GioBodySource::GioBodySource(GInputStream* stream) : stream_(stream) {}

GioBodySource::~GioBodySource() {
    g_object_unref(stream_);
    if (cancellable_ != nullptr) g_object_unref(cancellable_);
}

GCancellable* GioBodySource::cancellable() {
    if (cancellable_ == nullptr) cancellable_ = g_cancellable_new();
    return cancellable_;
}

void GioBodySource::read(std::span<char> into, std::function<void(Result<std::size_t>)> done) {
    using Done = std::function<void(Result<std::size_t>)>;
    g_input_stream_read_async(
        stream_, into.data(), into.size(), G_PRIORITY_DEFAULT, cancellable(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Done> callback(static_cast<Done*>(data));
            GError* error = nullptr;
            const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
            if (count < 0) {
                std::string text = error != nullptr ? error->message : "unknown error";
                g_clear_error(&error);
                (*callback)(fail(std::move(text)));
                return;
            }
            (*callback)(static_cast<std::size_t>(count));
        },
        new Done(std::move(done)));
}

std::optional<Result<std::size_t>> GioBodySource::read_now(std::span<char> into) {
    if (!G_IS_POLLABLE_INPUT_STREAM(stream_) || !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream_))) {
        return std::nullopt;
    }
    GError* error = nullptr;
    const gssize count = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream_), into.data(),
                                                                  into.size(), cancellable_, &error);
    if (count >= 0) return Result<std::size_t>(static_cast<std::size_t>(count));
    const bool would_wait = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    if (would_wait) return std::nullopt;
    return Result<std::size_t>(fail(std::move(text)));
}

void GioBodySource::cancel() { g_cancellable_cancel(cancellable()); }

}  // namespace quorvalen::gtk
