#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "support/result.hpp"
#include "support/shared_bound.hpp"
#include "support/spool_file.hpp"

namespace quorvalen {

class Shell;

// JSON bodies, and raw bodies of commands that take no bytes: enough for 256 overlay participants
// with 32 KiB avatars, or a catalog text of 262,144 bytes written with escapes.
inline constexpr std::uint64_t kIpcBodyLimit = std::uint64_t{16} << 20;
// JSON bodies up to this size are parsed where they arrive, in well under a millisecond; larger
// ones are parsed, and freed after their call, on the runtime's in-order thread, so the UI thread
// only ever holds the parsed value.
inline constexpr std::uint64_t kIpcInlineParseLimit = std::uint64_t{64} << 10;
// Raw bodies above this wait in a spool file rather than in memory, where the command has one.
inline constexpr std::uint64_t kIpcSpoolThreshold = std::uint64_t{64} << 20;

// What the bodies of all calls may hold in memory at once, for the whole program. A body without a
// spool (JSON, or raw bytes for a command that takes none) takes the room its buffer has from these
// bytes once that passes kIpcInlineParseLimit, and keeps it until its value is freed: room for two
// bodies at the bound (each with the byte that shows whether it passed), which also bounds what
// their parsed values take. A body that would pass it is refused.
inline constexpr std::uint64_t kIpcLargeBodyBytes = 2 * (kIpcBodyLimit + 1);
// A body of a command that has a spool keeps its size in memory from these bytes, from its first
// 16 KiB until its command let go of it; when they are taken it goes to its spool instead.
inline constexpr std::uint64_t kIpcKeptBodyBytes = std::uint64_t{256} << 20;
// What the calls of commands that have a spool hold until they are answered, for the whole
// program. The engine keeps its own copy of a request's body in memory until the request is
// answered, so a raw body counts its length (declared, or read when longer) from its arrival, and
// the memory it keeps from kIpcKeptBodyBytes besides. A call that finds no room is refused before
// its body is read, which lets the engine free its copy; a body that would pass it later is refused
// as soon as it does, or goes to its spool rather than memory. A body counts for at most the whole
// bound, so that a larger one still runs while no other is waiting; a body sent in pieces counts
// at most two pieces as the engine's: the one piece of at most kIpcBodyPieceBytes it holds
// unanswered, and the one answered just before, which the engine frees a little later.
inline constexpr std::uint64_t kIpcWaitingBodyBytes = std::uint64_t{256} << 20;

// Null members leave a body unbounded but for its own limit.
struct IpcBodyBounds {
    std::shared_ptr<SharedBound> large;
    std::shared_ptr<SharedBound> kept;
    std::shared_ptr<SharedBound> waiting;
};

// Bounds shared by every call of the program.
inline IpcBodyBounds program_body_bounds() {
    return {SharedBound::make(kIpcLargeBodyBytes), SharedBound::make(kIpcKeptBodyBytes),
            SharedBound::make(kIpcWaitingBodyBytes)};
}

// What one command accepts as its request body.
struct IpcBodyRule {
    // Commands that take bytes may take raw bodies above kIpcBodyLimit.
    std::uint64_t raw_limit = kIpcBodyLimit;
    // The command's own refusal of a raw body above raw_limit; empty for the bridge's text.
    std::string raw_too_large_text;
    // The command's own refusal of a raw body that finds no room in the bound of the bodies
    // waiting for their answer; empty for the bridge's text.
    std::string busy_text;
    // Opens the file that keeps a raw body above spool_threshold, on the file system where the
    // command will put the bytes; empty keeps every body in memory.
    std::function<Result<std::unique_ptr<SpoolFile>>()> open_spool;
    std::uint64_t spool_threshold = kIpcSpoolThreshold;
};

// The rule of each command; the default rule for every command it does not name.
using IpcBodyRules = std::function<IpcBodyRule(Shell& app, std::string_view command)>;

// Collects one request body as the engine hands it over: bounded, read straight into the buffer
// the command receives (or into the spool), parsed once it is whole.
class IpcBodyReader {
public:
    // Refuses at once a body whose declared length (the engine's Content-Length, when it gives
    // one) passes the bound. A body `in_pieces` (body_pieces.hpp) has at most two pieces in the
    // engine's hands at a time, and counts only those as the engine's copy.
    static Result<IpcBodyReader> start(std::string_view command, std::string_view content_type, IpcBodyRule rule,
                                       std::optional<std::uint64_t> declared_length, IpcBodyBounds bounds = {},
                                       bool in_pieces = false);

    // Where the next bytes go; never empty.
    std::span<char> space();
    // `count` bytes were written to the start of space(). Fails as soon as the body passes its
    // bound, or when the spool cannot take the bytes.
    Status received(std::size_t count);
    // The whole body as the command receives it.
    Result<InvokePayload> finish() &&;
    // Whether finish() parses more than kIpcInlineParseLimit bytes of JSON.
    bool parses_off_ui_thread() const { return json_ && used_ > kIpcInlineParseLimit; }

    std::uint64_t size() const { return total_; }
    // The body's part of the program-wide bounds; null for a small body. Whoever keeps the body or
    // its value keeps this with it.
    std::shared_ptr<const void> held() const { return share_; }
    // The body's part of what the calls waiting for their answer hold; null for a body that
    // counts in none. Whoever answers the call lets go of it with the answer.
    std::shared_ptr<const void> waiting() const { return waiting_; }

private:
    IpcBodyReader() = default;
    Status start_spool();
    // Takes the body's part of the bounds before its memory grows to `capacity`.
    Status hold(std::size_t capacity);
    // Gives the full buffer more room.
    Status make_room();
    // Counts the engine's copy of the body and the memory it keeps in its part of the waiting
    // bound; false, and nothing more taken, when that would pass it.
    bool count_waiting();
    std::string too_large_text() const;
    std::string busy_text() const;

    std::string command_;
    std::string content_type_;
    bool json_ = false;
    std::uint64_t limit_ = 0;
    IpcBodyRule rule_;
    // Memory mode: the body so far in buffer_[0, used_). Spool mode: buffer_ is the read chunk.
    std::string buffer_;
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
    std::unique_ptr<SpoolFile> spool_;
    std::optional<std::uint64_t> declared_;
    bool in_pieces_ = false;
    IpcBodyBounds bounds_;
    std::shared_ptr<SharedBound::Share> share_;
    std::shared_ptr<SharedBound::Share> waiting_;
};

}  // namespace quorvalen
