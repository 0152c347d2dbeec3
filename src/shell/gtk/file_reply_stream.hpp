#pragma once
#include <gio/gio.h>

#include <string>

#include "shell/ipc/file_replies.hpp"

namespace quorvalen::gtk {

// The engine's view of one piece of a file reply: an input stream of the piece's bytes, read with
// read_streamed_file, then its trailer. It cannot be polled, so the engine's asynchronous
// reads run on GIO's worker threads, never on the UI thread; a file that changed on the way fails
// the read, which ends the response with an error rather than wrong bytes.
GInputStream* file_reply_stream_new(FileReplyPiece piece);

// What the stream of `piece` holds in all.
std::uint64_t file_reply_stream_length(const FileReplyPiece& piece);

}  // namespace quorvalen::gtk
