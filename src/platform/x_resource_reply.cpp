#include "platform/x_resource_reply.hpp"

#include "platform/xcb_reply.hpp"

namespace quorvalen {
namespace {

constexpr std::size_t kIdValueHeader = 12;  // client, mask, length of the value in bytes

}  // namespace

std::optional<std::uint32_t> local_client_pid(std::span<const std::uint8_t> reply) {
    if (reply.size() < kXReplyHeader) return std::nullopt;
    // Only what both the buffer and the reply's own length cover is read.
    const std::size_t length = kXReplyHeader + std::size_t{read_u32(reply.data() + 4)} * 4;
    const std::size_t end = length < reply.size() ? length : reply.size();
    const std::uint32_t count = read_u32(reply.data() + 8);
    std::size_t at = kXReplyHeader;
    for (std::uint32_t i = 0; i < count && at + kIdValueHeader <= end; ++i) {
        const std::uint32_t mask = read_u32(reply.data() + at + 4);
        const std::size_t value_bytes = read_u32(reply.data() + at + 8);
        if (value_bytes > end - at - kIdValueHeader) return std::nullopt;
        if (mask == kXResLocalClientPidMask && value_bytes == 4) {
            const std::uint32_t pid = read_u32(reply.data() + at + kIdValueHeader);
            return pid == 0 ? std::nullopt : std::optional<std::uint32_t>(pid);
        }
        at += kIdValueHeader + (value_bytes + 3) / 4 * 4;
    }
    return std::nullopt;
}

}  // namespace quorvalen
