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

// A large bytes body reaches the bridge piece by piece. The engine keeps a request's body in the
// program's memory until the request is answered, and takes a large one in at about twice its
// size, so many large bodies sent at once would all sit there together. The page API sends such a
// call with its first piece and two headers: its whole length (kIpcBodyLengthHeader) and a token
// of its own making (kIpcBodyPiecesHeader). Each further piece goes to
// POST ipc://localhost/.body/<token>, once the one before it was answered; a piece is answered
// once its call's body took it in, so each call has at most one piece besides its first in the
// engine's hands.
inline constexpr std::string_view kIpcBodyPiecePath = "/.body/";
inline constexpr std::string_view kIpcBodyPiecesHeader = "x-quorvalen-body-pieces";
// The most the page API puts in one piece.
inline constexpr std::uint64_t kIpcBodyPieceBytes = std::uint64_t{1} << 20;

// The page a body's pieces come from: the same window, origin and document as its call.
struct BodyPieceOwner {
    std::string window_label;
    std::string origin;
    std::uint64_t document = 0;
    bool operator==(const BodyPieceOwner&) const = default;
};

// One piece as it reaches the bridge: its bytes (null for none), and the answer that lets the page
// send the next. Answered exactly once, taken or refused.
struct BodyPiece {
    std::shared_ptr<IpcBodySource> bytes;
    std::function<void(IpcResponse)> answer;
};

// The body of a call sent in pieces: the call's own body, then each piece as it comes, up to the
// declared length.
class PiecedBody final : public IpcBodySource {
public:
    using Clock = std::chrono::steady_clock;

    PiecedBody(BodyPieceOwner owner, std::uint64_t length, Clock::time_point now);
    // A piece still held is refused: its call's body is gone.
    ~PiecedBody() override;
    PiecedBody(const PiecedBody&) = delete;
    PiecedBody& operator=(const PiecedBody&) = delete;

    // The call's own body, read before any piece; null for none.
    void start_with(std::shared_ptr<IpcBodySource> first);

    void read(std::span<char> into, std::function<void(Result<std::size_t>)> done) override;
    std::optional<Result<std::size_t>> read_now(std::span<char> into) override;

    const BodyPieceOwner& owner() const { return owner_; }
    // Takes the next piece; false when one is already waiting to be read, which the page API
    // never sends.
    bool offer(BodyPiece&& piece);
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
    // The count a read of the current source gives; nothing when that source is used up.
    std::optional<Result<std::size_t>> take(Result<std::size_t> count);
    void read_on(std::span<char> into, std::function<void(Result<std::size_t>)> done);

    BodyPieceOwner owner_;
    std::uint64_t left_;
    Clock::time_point progress_;
    std::shared_ptr<IpcBodySource> current_;
    // The page's answer for the piece being read; empty for the call's own body.
    std::function<void(IpcResponse)> current_answer_;
    std::optional<BodyPiece> next_;
    std::optional<WaitingRead> waiting_;
    std::optional<std::string> ended_;
};

// The calls whose body comes in pieces, and the pieces that came before their call; UI thread only.
class PiecedBodyTable {
public:
    using Clock = PiecedBody::Clock;
    // Lower-case hexadecimal digits, as the page API makes of 128 random bits.
    static constexpr std::size_t kTokenLength = 32;
    // A piece can reach the bridge before its call (whose preflight goes first); each holds the
    // engine's copy of its bytes, so only this many wait for their call at once.
    static constexpr std::size_t kMaxEarly = 64;
    // How long a call's body waits for its next piece, and a piece for its call.
    static constexpr std::chrono::seconds kWaitLimit{30};

    static bool is_token(std::string_view token);

    // The body of a call of `owner` sent in pieces with `token`, `length` bytes in all. Fails when
    // the token is not one or another call under way has it. The body then takes the pieces that
    // come, and one that came already.
    Result<std::shared_ptr<PiecedBody>> expect(const BodyPieceOwner& owner, std::string_view token,
                                               std::uint64_t length, Clock::time_point now);

    // A piece that came for `token`: read into its call's body and answered once the body took it
    // in. Before its call it waits for it, up to kWaitLimit. Refused with kIpcBodyPieceGoneText
    // when it is not the page's whose call has the token, or when its call's body has a piece
    // waiting already; with kIpcLargeBodiesBusyText past kMaxEarly.
    void arrive(const BodyPieceOwner& owner, std::string_view token, BodyPiece piece, Clock::time_point now);

    // The call with `token` was refused before its body: a piece that came for it is refused now.
    void refuse_early(const BodyPieceOwner& owner, std::string_view token);

    // Ends the bodies that waited for a piece longer than kWaitLimit, and refuses the pieces that
    // waited as long for their call.
    void let_go_stale(Clock::time_point now);
    // The window's page is gone (replaced or closed): its bodies and pieces end. Its next page
    // sends nothing before this.
    void let_go_of_window(std::string_view window_label);
    // Every body and piece ends: the program is ending.
    void let_go_of_all(std::string_view cause);

    // Bodies under way and pieces waiting for their call.
    std::size_t waiting_count() const;

private:
    struct Early {
        BodyPieceOwner owner;
        BodyPiece piece;
        Clock::time_point since;
    };
    void forget_ended();
    // Refuses with `text` the pieces waiting for their call that `piece_goes` picks, and ends with
    // `cause` the bodies under way that `body_goes` picks.
    void let_go(const std::function<bool(const Early&)>& piece_goes, std::string_view text,
                const std::function<bool(const PiecedBody&)>& body_goes, const std::string& cause);

    std::map<std::string, std::weak_ptr<PiecedBody>, std::less<>> bodies_;
    std::map<std::string, Early, std::less<>> early_;
};

}  // namespace quorvalen
