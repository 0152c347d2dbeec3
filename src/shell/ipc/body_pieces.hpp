#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ipc/ipc_body_source.hpp"
#include "shell/ipc/ipc_protocol.hpp"

namespace quorvalen {

// A large body (bytes, or a long JSON text as its UTF-8 bytes) reaches the bridge piece by piece.
// The engine keeps a request's body in the program's memory until the request is answered, and
// takes a large one in at about twice its size, so many large bodies sent at once would all sit
// there together. The page API sends such a call with its first piece and two headers: its whole
// length (kIpcBodyLengthHeader) and a token of its own making (kIpcBodyPiecesHeader). The bridge
// answers the call 204 once it passed its checks, took its room and read that piece; only then does
// the page send the next piece to POST ipc://localhost/.body/<token>, and each further one once the
// one before was answered 204. The last piece is answered with the call's answer, as is the piece
// (or the call itself) whose reading ends the call early. So no piece ever comes before its call:
// a piece that finds no call of its page waiting for it is refused at once, unread, and the engine
// holds at most the one piece of each call that the bridge has not answered yet.
inline constexpr std::string_view kIpcBodyPiecePath = "/.body/";
inline constexpr std::string_view kIpcBodyPiecesHeader = "x-quorvalen-body-pieces";
// The most one piece may have, the call's own included; only a body longer than this goes in pieces.
inline constexpr std::uint64_t kIpcBodyPieceBytes = std::uint64_t{1} << 20;

// The page a body's pieces come from: the same window, origin and document as its call.
struct BodyPieceOwner {
    std::string window_label;
    std::string origin;
    std::uint64_t document = 0;
    bool operator==(const BodyPieceOwner&) const = default;
};

// One piece as it reaches the bridge: its bytes (null for none), the length its request declares
// (where it declares one), and its request's answer. Answered exactly once: taken (204), refused,
// or with the call's answer.
struct BodyPiece {
    std::shared_ptr<IpcBodySource> bytes;
    std::optional<std::uint64_t> length;
    std::function<void(IpcResponse)> answer;
};

// The body of one call sent in pieces: the call's own piece, then each piece as it comes, up to the
// declared length. UI thread only.
class PiecedBody final : public IpcBodySource {
public:
    using Clock = std::chrono::steady_clock;

    PiecedBody(BodyPieceOwner owner, std::uint64_t length, Clock::time_point now);
    // A request still held is refused: its call's body is gone.
    ~PiecedBody() override;
    PiecedBody(const PiecedBody&) = delete;
    PiecedBody& operator=(const PiecedBody&) = delete;

    // The call's own piece, read before any other.
    void start_with(BodyPiece first);

    void read(std::span<char> into, std::function<void(Result<std::size_t>)> done) override;
    std::optional<Result<std::size_t>> read_now(std::span<char> into) override;

    const BodyPieceOwner& owner() const { return owner_; }
    // Whether the body takes a piece now: every piece before was answered and it still needs
    // bytes. The page API sends nothing else.
    bool takes_piece() const;
    // Takes the next piece; only when takes_piece().
    void offer(BodyPiece&& piece);
    // The answer that carries the call's answer: that of the last piece once the body is whole, or
    // of the piece whose reading ended it. When no request of the call is held (the body ended
    // while the page was to send the next piece) the answer reaches nobody.
    std::function<void(IpcResponse)> answer_of_call();
    // Whether a read waits for a piece that has not come for longer than `limit`.
    bool stalled(Clock::time_point now, std::chrono::seconds limit) const;
    // Ends the body with ipc_body_unreadable_text(cause)'s failure: at once when a read waits for a
    // piece, else at the next read that would.
    void end(std::string cause);

private:
    struct WaitingRead {
        std::span<char> into;
        std::function<void(Result<std::size_t>)> done;
    };
    void begin(BodyPiece&& piece);
    // `into` cut to what the current piece may still have, and the byte that shows it has more.
    std::span<char> within_piece(std::span<char> into) const;
    // The count a read of the current piece gives; nothing when that piece is used up.
    std::optional<Result<std::size_t>> take(Result<std::size_t> count);
    void read_on(std::span<char> into, std::function<void(Result<std::size_t>)> done);

    BodyPieceOwner owner_;
    std::uint64_t left_;
    Clock::time_point progress_;
    // The bytes of the piece being read; null between pieces and once the body is whole.
    std::shared_ptr<IpcBodySource> current_;
    std::uint64_t piece_read_ = 0;
    // The answer of the one request of the call the bridge has not answered: the piece being read,
    // or the last one, kept for the call's answer.
    std::function<void(IpcResponse)> held_;
    std::optional<WaitingRead> waiting_;
    std::optional<std::string> ended_;
};

// The bodies of the calls under way that come in pieces, by token; UI thread only. Each entry is a
// call that passed its checks and holds its part of the bounds of large bodies (a body in pieces is
// longer than a piece), which bound how many there are; an entry goes with its call.
class PiecedBodyTable {
public:
    using Clock = PiecedBody::Clock;
    // Lower-case hexadecimal digits, as the page API makes of 128 random bits.
    static constexpr std::size_t kTokenLength = 32;
    // How long a call's body waits for its next piece.
    static constexpr std::chrono::seconds kWaitLimit{30};

    static bool is_token(std::string_view token);

    // The body of a call of `owner` sent in pieces with `token`, `length` bytes in all. Fails when
    // the token is not one or another call under way has it.
    Result<std::shared_ptr<PiecedBody>> expect(const BodyPieceOwner& owner, std::string_view token,
                                               std::uint64_t length, Clock::time_point now);

    // The body under way that a piece of `owner` for `token` goes to; null when there is none (a
    // made-up token, a call that ended, or another page's), and the piece is refused at once.
    std::shared_ptr<PiecedBody> find(const BodyPieceOwner& owner, std::string_view token);

    // Ends the bodies that waited for a piece longer than kWaitLimit.
    void let_go_stale(Clock::time_point now);
    // The window's page is gone (replaced or closed): its bodies end. Its next page sends nothing
    // before this.
    void let_go_of_window(std::string_view window_label);
    // Every body ends: the program is ending.
    void let_go_of_all(std::string_view cause);

    // Bodies under way.
    std::size_t waiting_count() const;

private:
    void forget_ended();
    // Ends with `cause` the bodies under way that `goes` picks.
    void let_go(const std::function<bool(const PiecedBody&)>& goes, const std::string& cause);

    std::map<std::string, std::weak_ptr<PiecedBody>, std::less<>> bodies_;
};

}  // namespace quorvalen
