#include "shell/gtk/file_reply_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using quorvalen::FileReplyPiece;

struct QuorvalenFileReplyStream {
    GInputStream parent;
    FileReplyPiece* piece;
    // Bytes of the piece already handed over, the token's included.
    std::uint64_t done;
};

struct QuorvalenFileReplyStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(QuorvalenFileReplyStream, quorvalen_file_reply_stream, G_TYPE_INPUT_STREAM)

QuorvalenFileReplyStream* self_of(gpointer stream) { return reinterpret_cast<QuorvalenFileReplyStream*>(stream); }

// GIO runs one operation of a stream at a time, so the offset needs no lock.
gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    auto* self = self_of(stream);
    if (self->piece == nullptr) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "Stream is already closed");
        return -1;
    }
    const FileReplyPiece& piece = *self->piece;
    if (self->done < piece.length) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, piece.length - self->done));
        const auto read =
            quorvalen::read_streamed_file(piece.file, piece.offset + self->done, {static_cast<char*>(buffer), wanted});
        if (!read) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, read.error().c_str());
            return -1;
        }
        self->done += *read;
        return static_cast<gssize>(*read);
    }
    const std::uint64_t into_trailer = self->done - piece.length;
    const std::size_t taken =
        std::min<std::size_t>(count, piece.trailer.size() - static_cast<std::size_t>(into_trailer));
    std::memcpy(buffer, piece.trailer.data() + into_trailer, taken);
    self->done += taken;
    return static_cast<gssize>(taken);
}

void release_file(QuorvalenFileReplyStream* self) {
    delete self->piece;
    self->piece = nullptr;
}

gboolean close_stream(GInputStream* stream, GCancellable*, GError**) {
    release_file(self_of(stream));
    return TRUE;
}

void finalize(GObject* object) {
    release_file(self_of(object));
    G_OBJECT_CLASS(quorvalen_file_reply_stream_parent_class)->finalize(object);
}

void quorvalen_file_reply_stream_class_init(QuorvalenFileReplyStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = read_piece;
    G_INPUT_STREAM_CLASS(klass)->close_fn = close_stream;
}

void quorvalen_file_reply_stream_init(QuorvalenFileReplyStream* self) {
    self->piece = nullptr;
    self->done = 0;
}

}  // namespace

namespace quorvalen::gtk {

GInputStream* file_reply_stream_new(FileReplyPiece piece) {
    auto* stream = static_cast<QuorvalenFileReplyStream*>(g_object_new(quorvalen_file_reply_stream_get_type(), nullptr));
    stream->piece = new FileReplyPiece(std::move(piece));
    return G_INPUT_STREAM(stream);
}

std::uint64_t file_reply_stream_length(const FileReplyPiece& piece) { return piece.length + piece.trailer.size(); }

}  // namespace quorvalen::gtk
