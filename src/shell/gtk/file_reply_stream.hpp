#pragma once
#include <gio/gio.h>

#include "support/streamed_file.hpp"

namespace quorvalen::gtk {

// The engine's view of a file reply: an input stream of the file's recorded length that reads it
// with read_streamed_file. It cannot be polled, so the engine's asynchronous reads run on GIO's
// worker threads, never on the UI thread; a file that changed on the way fails the read, which
// ends the response with an error rather than wrong bytes.
GInputStream* file_reply_stream_new(StreamedFile file);

}  // namespace quorvalen::gtk
