#include "shell/gtk/file_reply_stream.hpp"

#include <string>

namespace {

using quorvalen::StreamedFile;

struct QuorvalenFileReplyStream {
    GInputStream parent;
    StreamedFile* file;
    std::uint64_t offset;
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
    if (self->file == nullptr) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "Stream is already closed");
        return -1;
    }
    const auto read = quorvalen::read_streamed_file(*self->file, self->offset, {static_cast<char*>(buffer), count});
    if (!read) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, read.error().c_str());
        return -1;
    }
    self->offset += *read;
    return static_cast<gssize>(*read);
}

void release_file(QuorvalenFileReplyStream* self) {
    delete self->file;
    self->file = nullptr;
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
    self->file = nullptr;
    self->offset = 0;
}

}  // namespace

namespace quorvalen::gtk {

GInputStream* file_reply_stream_new(StreamedFile file) {
    auto* stream = static_cast<QuorvalenFileReplyStream*>(g_object_new(quorvalen_file_reply_stream_get_type(), nullptr));
    stream->file = new StreamedFile(std::move(file));
    return G_INPUT_STREAM(stream);
}

}  // namespace quorvalen::gtk
