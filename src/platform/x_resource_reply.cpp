#include "platform/x_resource_reply.hpp"

#include <cstring>

namespace quorvalen {
namespace {

constexpr std::size_t kReplyHeader = 32;
constexpr std::size_t kIdValueHeader = 12;  // client, mask, length of the value in bytes

std::uint32_t read_u32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

}  // namespace

std::optional<std::uint32_t> local_client_pid(std::span<const std::uint8_t> reply) {
    if (reply.size() < kReplyHeader) return std::nullopt;
    // Only what both the buffer and the reply's own length cover is read.
    const std::size_t length = kReplyHeader + std::size_t{read_u32(reply.data() + 4)} * 4;
    const std::size_t end = length < reply.size() ? length : reply.size();
    const std::uint32_t count = read_u32(reply.data() + 8);
    std::size_t at = kReplyHeader;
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
