// The engine's body stream as the bridge reads it: piece by piece on the main context, and an
// error of the stream as an error, never as the end of the body.
#include "shell/gtk/gio_body_source.hpp"

#include <gtest/gtest.h>

namespace quorvalen::gtk {
namespace {

// Reads the whole stream through the source, `room` bytes at a time, running the main context
// until the last read is answered.
std::vector<Result<std::string>> read_all(GInputStream* stream, std::size_t room) {
    auto source = std::make_shared<GioBodySource>(stream);
    std::vector<Result<std::string>> reads;
    std::string buffer(room, '\0');
    bool finished = false;
    std::function<void()> next = [&] {
        source->read(buffer, [&](Result<std::size_t> count) {
            if (!count) {
                reads.push_back(fail(count.error()));
                finished = true;
                return;
            }
            reads.push_back(buffer.substr(0, *count));
            if (*count == 0) {
                finished = true;
                return;
            }
            next();
        });
    };
    next();
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    return reads;
}

GInputStream* failing_midway() {
    // Text that turns invalid part of the way: the converting stream hands over the valid part,
    // then fails.
    GInputStream* bytes = g_memory_input_stream_new_from_data("valid text \xff\xfe more", 18, nullptr);
    GCharsetConverter* converter = g_charset_converter_new("UTF-16LE", "UTF-8", nullptr);
    GInputStream* stream = g_converter_input_stream_new(bytes, G_CONVERTER(converter));
    g_object_unref(bytes);
    g_object_unref(converter);
    return stream;
}

TEST(GioBodySource, ReadsThePiecesAndThenTheEnd) {
    GInputStream* stream = g_memory_input_stream_new_from_data("abcdef", 6, nullptr);
    const std::vector<Result<std::string>> expected = {"abcd", "ef", ""};
    EXPECT_EQ(read_all(stream, 4), expected);
}

TEST(GioBodySource, AStreamThatFailsMidWayEndsWithItsErrorNotWithTheEnd) {
    const auto reads = read_all(failing_midway(), 8);
    ASSERT_GE(reads.size(), 2u);
    EXPECT_TRUE(reads.front()) << "the valid part comes first";
    ASSERT_FALSE(reads.back());
    EXPECT_FALSE(reads.back().error().empty());
}

TEST(GioBodySource, ABodyAtHandIsReadWithoutWaitingAndItsErrorIsStillAnError) {
    GioBodySource memory(g_memory_input_stream_new_from_data("abc", 3, nullptr));
    std::string buffer(8, '\0');
    EXPECT_EQ(memory.read_now(buffer), std::optional<Result<std::size_t>>(3u));
    EXPECT_EQ(memory.read_now(buffer), std::optional<Result<std::size_t>>(0u));

    GioBodySource failing(failing_midway());
    std::optional<Result<std::size_t>> read;
    while ((read = failing.read_now(buffer)) && *read && **read > 0) {
    }
    ASSERT_TRUE(read) << "a memory stream never waits";
    EXPECT_FALSE(*read);
}

TEST(GioBodySource, AfterCancelEveryReadFailsWhetherOrNotOneWaitedBefore) {
    for (const bool waited_before : {false, true}) {
        SCOPED_TRACE(waited_before ? "a read waited before" : "no read waited before");
        auto source = std::make_shared<GioBodySource>(g_memory_input_stream_new_from_data("abcdef", 6, nullptr));
        std::string buffer(2, '\0');
        std::optional<Result<std::size_t>> waited;
        if (waited_before) {
            source->read(buffer, [&](Result<std::size_t> count) { waited = std::move(count); });
            while (!waited) g_main_context_iteration(nullptr, TRUE);
            ASSERT_EQ(*waited, Result<std::size_t>(2u));
            waited.reset();
        }
        source->cancel();
        const auto now = source->read_now(buffer);
        ASSERT_TRUE(now);
        EXPECT_FALSE(*now);
        source->read(buffer, [&](Result<std::size_t> count) { waited = std::move(count); });
        while (!waited) g_main_context_iteration(nullptr, TRUE);
        EXPECT_FALSE(*waited);
    }
}

}  // namespace
}  // namespace quorvalen::gtk
