// A piece of a file reply as the engine reads it: asynchronous reads on the main context until the
// end, and a failed read once the file changed.
#include "shell/gtk/file_reply_stream.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/testing/test_shell.hpp"

namespace quorvalen::gtk {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::string bytes;
    std::string error;
};

// Reads as the engine does: 8 KiB at a time with read_async, the main context run in between;
// `after_first` runs once the first piece arrived.
Outcome read_like_the_engine(GInputStream* stream, const std::function<void()>& after_first = {}) {
    struct Reading {
        GInputStream* stream;
        std::function<void()> after_first;
        char buffer[8192];
        Outcome outcome;
        bool done = false;
        void next() {
            g_input_stream_read_async(
                stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* self = static_cast<Reading*>(data);
                    GError* error = nullptr;
                    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
                    if (count <= 0) {
                        if (error != nullptr) self->outcome.error = error->message;
                        g_clear_error(&error);
                        self->done = true;
                        return;
                    }
                    const bool first = self->outcome.bytes.empty();
                    self->outcome.bytes.append(self->buffer, static_cast<std::size_t>(count));
                    if (first && self->after_first) self->after_first();
                    self->next();
                },
                this);
        }
    } reading{stream, after_first, {}, {}};
    reading.next();
    while (!reading.done) g_main_context_iteration(nullptr, TRUE);
    g_object_unref(stream);
    return reading.outcome;
}

struct FileReplyStream : ::testing::Test {
    testing::TempDir dir;
    fs::path path = dir.path() / "body.bin";
    std::string bytes;

    FileReplyStream() {
        bytes.resize(100'000);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        std::ofstream(path, std::ios::binary) << bytes;
        // Long ago, so that any later write moves the modification time.
        const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    GInputStream* stream(std::uint64_t offset = 0, std::uint64_t length = 100'000, std::string trailer = {}) {
        auto file = open_streamed_file(path);
        EXPECT_TRUE(file) << file.error();
        return file_reply_stream_new({std::move(*file), offset, length, std::move(trailer)});
    }
};

TEST_F(FileReplyStream, HandsOverTheWholeFileAndThenTheEnd) {
    const auto outcome = read_like_the_engine(stream());
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.bytes, bytes);
}

TEST_F(FileReplyStream, APieceHandsOverItsBytesOfTheFileAndThenItsTrailer) {
    const std::string trailer(32, 'a');
    const auto outcome = read_like_the_engine(stream(30'000, 20'001, trailer));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.bytes, bytes.substr(30'000, 20'001) + trailer);
}

TEST_F(FileReplyStream, AFileChangedOnTheWayEndsTheStreamWithAnError) {
    const auto outcome = read_like_the_engine(stream(), [&] {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(50'000);
        file << "changed";
    });
    EXPECT_EQ(outcome.error, kStreamedFileChangedText);
    EXPECT_EQ(outcome.bytes, bytes.substr(0, 8192));
}

}  // namespace
}  // namespace quorvalen::gtk
