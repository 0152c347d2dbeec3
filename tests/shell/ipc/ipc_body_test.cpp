#include "shell/ipc/ipc_body.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

// Feeds the body in pieces of at most `piece` bytes, as the engine would.
Status feed(IpcBodyReader& reader, std::string_view body, std::size_t piece = 100000) {
    while (!body.empty()) {
        const auto space = reader.space();
        EXPECT_FALSE(space.empty());
        const std::size_t count = std::min({space.size(), body.size(), piece});
        std::memcpy(space.data(), body.data(), count);
        body.remove_prefix(count);
        if (auto taken = reader.received(count); !taken) return taken;
    }
    return {};
}

std::string spooled_bytes(const SpoolFile& spool) {
    std::string bytes(spool.size(), '\0');
    EXPECT_EQ(::pread(spool.fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

TEST(IpcBodyReader, JsonBodiesAreBoundAt16MiB) {
    // A JSON text of exactly 16 MiB, then one byte more.
    std::string body = "\"" + std::string(kIpcBodyLimit - 2, 'a') + "\"";
    auto reader = IpcBodyReader::start("voice_overlay_update", "application/json", {}, std::nullopt);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(feed(*reader, body));
    auto payload = std::move(*reader).finish();
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(std::get<Json>(*payload).get_ref<const std::string&>().size(), kIpcBodyLimit - 2);

    body += ' ';
    reader = IpcBodyReader::start("voice_overlay_update", "application/json", {}, std::nullopt);
    const auto refused = feed(*reader, body);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The request body of voice_overlay_update is larger than the 16 MiB it may have.");
    // Refused with the first byte past the bound, not after the rest.
    EXPECT_EQ(reader->size(), kIpcBodyLimit + 1);
}

TEST(IpcBodyReader, RawBodiesKeepTheDefaultBoundUnlessTheCommandTakesBytes) {
    const struct {
        const char* label;
        IpcBodyRule rule;
        std::string body;
        const char* refusal;  // null: taken
    } cases[] = {
        {"no bytes command, at the bound", {}, std::string(kIpcBodyLimit, 'x'), nullptr},
        {"no bytes command, over it", {}, std::string(kIpcBodyLimit + 1, 'x'),
         "The request body of cmd is larger than the 16 MiB it may have."},
        {"bytes command, its own bound and text", {.raw_limit = 1000, .raw_too_large_text = "Too big."},
         std::string(1001, 'x'), "Too big."},
        {"bytes command, within its bound", {.raw_limit = kIpcBodyLimit * 2}, std::string(kIpcBodyLimit + 7, 'x'),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto reader = IpcBodyReader::start("cmd", "application/octet-stream", c.rule, std::nullopt);
        ASSERT_TRUE(reader);
        const auto fed = feed(*reader, c.body);
        if (c.refusal != nullptr) {
            ASSERT_FALSE(fed);
            EXPECT_EQ(fed.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(fed) << fed.error();
        auto payload = std::move(*reader).finish();
        ASSERT_TRUE(payload);
        EXPECT_EQ(std::get<RawBytes>(*payload).bytes, c.body);
    }
}

TEST(IpcBodyReader, ADeclaredLengthOverTheBoundIsRefusedBeforeAnyRead) {
    EXPECT_EQ(IpcBodyReader::start("cmd", "application/json", {}, kIpcBodyLimit + 1).error(),
              "The request body of cmd is larger than the 16 MiB it may have.");
    EXPECT_EQ(IpcBodyReader::start("cmd", "", {.raw_limit = 10, .raw_too_large_text = "No."}, 11).error(), "No.");
    // A declared length is only a hint: a body longer than declared is still read whole.
    auto reader = IpcBodyReader::start("cmd", "application/octet-stream", {}, 3);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(feed(*reader, "0123456789", 2));
    EXPECT_EQ(std::get<RawBytes>(*std::move(*reader).finish()).bytes, "0123456789");
}

TEST(IpcBodyReader, RawBodiesAboveTheThresholdWaitInTheSpool) {
    testing::TempDir dir;
    int spools_opened = 0;
    const IpcBodyRule rule{
        .raw_limit = 1 << 20,
        .open_spool = [&]() -> Result<std::unique_ptr<SpoolFile>> {
            ++spools_opened;
            return SpoolFile::create(dir.path());
        },
        .spool_threshold = 4096,
    };
    std::string big(50000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const struct {
        const char* label;
        std::string content_type;
        std::string body;
        std::optional<std::uint64_t> declared;
        bool spooled;
    } cases[] = {
        {"small raw body", "application/octet-stream", std::string(4096, 'y'), std::nullopt, false},
        {"passes the threshold while read", "application/octet-stream", big, std::nullopt, true},
        {"declared above the threshold", "application/octet-stream", big, big.size(), true},
        {"JSON is never spooled", "application/json", "\"" + std::string(8000, 'j') + "\"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        spools_opened = 0;
        auto reader = IpcBodyReader::start("cmd", c.content_type, rule, c.declared);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(feed(*reader, c.body, 1500));
        auto payload = std::move(*reader).finish();
        ASSERT_TRUE(payload) << payload.error();
        EXPECT_EQ(spools_opened, c.spooled ? 1 : 0);
        if (!c.spooled) continue;
        const auto& raw = std::get<RawBytes>(*payload);
        EXPECT_TRUE(raw.bytes.empty());
        ASSERT_TRUE(raw.spooled);
        EXPECT_EQ(raw.size(), c.body.size());
        EXPECT_EQ(spooled_bytes(*raw.spooled), c.body);
    }
}

TEST(IpcBodyReader, ASpoolThatCannotOpenRefusesTheBodyWithItsText) {
    const IpcBodyRule rule{
        .raw_limit = 1 << 20,
        .open_spool = []() -> Result<std::unique_ptr<SpoolFile>> { return fail("Could not create the cache."); },
        .spool_threshold = 10,
    };
    auto reader = IpcBodyReader::start("cmd", "application/octet-stream", rule, std::nullopt);
    ASSERT_TRUE(reader);
    const auto fed = feed(*reader, std::string(100, 'z'));
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error(), "Could not create the cache.");
}

}  // namespace
}  // namespace quorvalen
