#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace quorvalen {

// The X-Resource extension (1.2 and later) tells which local process holds a client's connection:
// the server reads it from the socket's peer, so no client can claim another's process.

// The id mask that asks for the local client's process id.
inline constexpr std::uint32_t kXResLocalClientPidMask = 2;

// The process id in a QueryClientIds reply, as xcb hands it over (the 32-byte header, then the
// 4-byte units its length counts); none when the server could not tell (a client over TCP, a
// server that does not know), when the reply is cut short, or when the id is 0.
std::optional<std::uint32_t> local_client_pid(std::span<const std::uint8_t> reply);

}  // namespace quorvalen
