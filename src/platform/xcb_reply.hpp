#pragma once
#include <cstdlib>
#include <memory>

namespace quorvalen {

// XCB replies, events and errors are malloc'ed for the caller.
struct FreeXcbReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeXcbReply>;

}  // namespace quorvalen
