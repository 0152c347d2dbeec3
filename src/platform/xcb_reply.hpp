#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvalen {

// XCB replies, events and errors are malloc'ed for the caller.
struct FreeXcbReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeXcbReply>;

// A reply's fixed part; the 4-byte units of its length field follow it.
inline constexpr std::size_t kXReplyHeader = 32;

// Fields of a reply as xcb hands it over: in this client's byte order, at any alignment.
inline std::uint32_t read_u32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

inline std::uint16_t read_u16(const std::uint8_t* at) {
    std::uint16_t value = 0;
    std::memcpy(&value, at, 2);
    return value;
}

}  // namespace quorvalen
