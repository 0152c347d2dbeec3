#include "platform/x_resource_reply.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quorvalen {
namespace {

struct IdValue {
    std::uint32_t client;
    std::uint32_t mask;
    std::vector<std::uint32_t> value;
    std::uint32_t stated_bytes = ~0u;  // the value's length as the reply states it; ~0: its real one
};

void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t word) { std::memcpy(out.data() + at, &word, 4); }

// A QueryClientIds reply as the server sends it; `extra_units` bends the length field.
std::vector<std::uint8_t> reply_of(const std::vector<IdValue>& ids, int extra_units = 0, std::uint32_t count = ~0u) {
    std::vector<std::uint8_t> out(32);
    for (const auto& id : ids) {
        const std::size_t at = out.size();
        out.resize(at + 12 + id.value.size() * 4);
        put(out, at, id.client);
        put(out, at + 4, id.mask);
        put(out, at + 8, id.stated_bytes == ~0u ? static_cast<std::uint32_t>(id.value.size() * 4) : id.stated_bytes);
        for (std::size_t i = 0; i < id.value.size(); ++i) put(out, at + 12 + i * 4, id.value[i]);
    }
    out[0] = 1;
    put(out, 4, static_cast<std::uint32_t>((out.size() - 32) / 4 + extra_units));
    put(out, 8, count == ~0u ? static_cast<std::uint32_t>(ids.size()) : count);
    return out;
}

TEST(XResourceReply, TheLocalClientPidIsReadOnlyWhereTheReplyHoldsIt) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
        std::optional<std::uint32_t> pid;
    };
    const std::vector<Case> cases = {
        {"the pid", reply_of({{0x1200000, 2, {4242}}}), 4242},
        {"after a client XID", reply_of({{0x1200000, 1, {}}, {0x1200000, 2, {77}}}), 77},
        {"no pid: the server cannot tell", reply_of({{0x1200000, 1, {}}}), std::nullopt},
        {"no ids at all", reply_of({}), std::nullopt},
        {"pid 0", reply_of({{0x1200000, 2, {0}}}), std::nullopt},
        {"a pid value of another size", reply_of({{0x1200000, 2, {1, 2}}}), std::nullopt},
        {"a value longer than the reply", reply_of({{0x1200000, 2, {5}, 4096}}), std::nullopt},
        {"more ids counted than sent", reply_of({{0x1200000, 1, {}}}, 0, 9), std::nullopt},
        {"a length beyond the buffer", reply_of({}, 1000, 1), std::nullopt},
        {"cut before the header ends", std::vector<std::uint8_t>(31), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(local_client_pid(c.reply), c.pid) << c.what;
}

}  // namespace
}  // namespace quorvalen
