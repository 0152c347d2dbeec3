/*
 * Joins the pieces of a large call body into one stream that its reader sees as a single source.
 * The table registers a body under its token, the call's own piece starts it, and later pieces are
 * found by token and offered. Reading drives everything: using up a piece answers its request,
 * which lets the page send the next, while the last request stays held for the call's answer. A
 * read that finds no piece is parked until one is offered or the body is ended.
 */
#include "shell/ipc/body_pieces.hpp"

#include <algorithm>
#include <vector>

#include "shell/ipc/ipc_texts.hpp"
#include "support/ascii.hpp"

namespace quorvalen {
namespace {

// The page may send the next piece.
IpcResponse piece_taken() { return IpcResponse{.status = 204, .content_type = std::string(kTextType)}; }

}  // namespace

PiecedBody::PiecedBody(BodyPieceOwner owner, std::uint64_t length, Clock::time_point now)
    : owner_(std::move(owner)), left_(length), progress_(now) {}

PiecedBody::~PiecedBody() {
    // Without this the page's request would stay open for good, as nobody else has its answer.
    if (held_) held_(ipc_refusal(std::string(kIpcBodyPieceGoneText)));
}

void PiecedBody::start_with(BodyPiece first) { begin(std::move(first)); }

void PiecedBody::begin(BodyPiece&& piece) {
    piece_read_ = 0;
    // Held before the length check, so that a piece refused there can still carry the call's
    // answer.
    held_ = std::move(piece.answer);
    // A piece that says it is longer than a piece is refused unread, and its call with it.
    if (piece.length && *piece.length > kIpcBodyPieceBytes) return end("one of its pieces is longer than 1 MiB.");
    current_ = std::move(piece.bytes);
    // A piece without bytes is used up at once.
    if (!current_ && left_ > 0) std::exchange(held_, {})(piece_taken());
}

std::span<char> PiecedBody::within_piece(std::span<char> into) const {
    // The extra byte tells a full piece from one that is too long: at the start up to 1,048,577
    // bytes may be asked for, and after 1,048,576 just one more.
    return into.first(std::min<std::uint64_t>(into.size(), kIpcBodyPieceBytes + 1 - piece_read_));
}

std::optional<Result<std::size_t>> PiecedBody::take(Result<std::size_t> count) {
    // A failure leaves held_ in place, so answer_of_call() can still hand out this request's
    // answer.
    if (!count) return count;
    if (*count == 0) {
        // A body of 2,500,000 bytes leaves 1,451,424 after the first full piece and 402,848 after
        // the second, both answered 204; the third leaves 0 and its answer stays in held_.
        current_.reset();
        // The last piece's request waits for the call's answer, as does one whose body ended
        // meanwhile; any other lets the page send the next.
        if (left_ > 0 && !ended_) {
            // held_ is emptied before the answer runs, so takes_piece() is already true if the
            // answer leads straight to the next piece.
            if (auto answer = std::exchange(held_, {})) answer(piece_taken());
        }
        return std::nullopt;
    }
    piece_read_ += *count;
    if (piece_read_ > kIpcBodyPieceBytes) {
        return Result<std::size_t>(fail(std::string("one of its pieces is longer than 1 MiB.")));
    }
    if (*count > left_) return Result<std::size_t>(fail(std::string("it is longer than the length it declared.")));
    left_ -= *count;
    // Only bytes that arrive count as progress; an empty piece does not restart the wait limit.
    progress_ = Clock::now();
    return count;
}

std::optional<Result<std::size_t>> PiecedBody::read_now(std::span<char> into) {
    for (;;) {
        if (!current_) {
            // Tested before ended_, so a body that has all its bytes finishes normally even if it
            // was ended meanwhile. The count 0 marks the end of the whole body.
            if (left_ == 0) return Result<std::size_t>(0);
            if (ended_) return Result<std::size_t>(fail(*ended_));
            return std::nullopt;
        }
        auto count = current_->read_now(within_piece(into));
        if (!count) return std::nullopt;
        // No result means the piece is used up, and the next round decides between end, failure
        // and waiting.
        if (auto given = take(std::move(*count))) return given;
    }
}

void PiecedBody::read(std::span<char> into, std::function<void(Result<std::size_t>)> done) {
    // The bridge asks read_now first, so this read waits on the current piece or for the next.
    if (current_) {
        current_->read(within_piece(into), [this, into, done = std::move(done)](Result<std::size_t> count) mutable {
            // Whoever waits for `done` keeps this body.
            if (auto given = take(std::move(count))) return done(std::move(*given));
            read_on(into, std::move(done));
        });
        return;
    }
    // There is room for one parked read. On a whole body it would never finish, since
    // takes_piece() then lets nothing in.
    waiting_ = WaitingRead{into, std::move(done)};
}

void PiecedBody::read_on(std::span<char> into, std::function<void(Result<std::size_t>)> done) {
    // Tried again first, because the piece may have run out while the next has bytes ready.
    if (auto ready = read_now(into)) return done(std::move(*ready));
    read(into, std::move(done));
}

bool PiecedBody::takes_piece() const { return !held_ && !current_ && !ended_ && left_ > 0; }

void PiecedBody::offer(BodyPiece&& piece) {
    begin(std::move(piece));
    // If begin() refused the piece, end() has already failed the parked read and none is left
    // here.
    if (!waiting_) return;
    auto waiting = std::move(*waiting_);
    // Cleared before reading on, as read_on() may park the same read again.
    waiting_.reset();
    read_on(waiting.into, std::move(waiting.done));
}

std::function<void(IpcResponse)> PiecedBody::answer_of_call() {
    // Whoever takes the answer must call it; the destructor no longer will.
    if (held_) return std::exchange(held_, {});
    return [](IpcResponse) {};
}

bool PiecedBody::stalled(Clock::time_point now, std::chrono::seconds limit) const {
    // A read waiting on the bytes of a current piece is not counted, and exactly `limit` is not
    // yet too long.
    return waiting_ && now - progress_ > limit;
}

void PiecedBody::end(std::string cause) {
    // The first cause stands; later ones are dropped.
    if (ended_) return;
    ended_ = std::move(cause);
    if (!waiting_) return;
    auto waiting = std::move(*waiting_);
    waiting_.reset();
    waiting.done(fail(*ended_));
}

bool PiecedBodyTable::is_token(std::string_view token) {
    return token.size() == kTokenLength && std::ranges::all_of(token, [](char c) { return is_ascii_lower_hex_digit(c); });
}

void PiecedBodyTable::forget_ended() {
    std::erase_if(bodies_, [](const auto& entry) { return entry.second.expired(); });
}

Result<std::shared_ptr<PiecedBody>> PiecedBodyTable::expect(const BodyPieceOwner& owner, std::string_view token,
                                                            std::uint64_t length, Clock::time_point now) {
    if (!is_token(token)) return fail(std::string("its pieces have no valid token."));
    // Swept first, so that the token of a finished call does not block a new one.
    forget_ended();
    if (bodies_.contains(token)) return fail(std::string("another call's pieces have its token."));
    auto body = std::make_shared<PiecedBody>(owner, length, now);
    // The table keeps a weak pointer only: the body lives as long as the caller holds the returned
    // one.
    bodies_.emplace(std::string(token), body);
    return body;
}

std::shared_ptr<PiecedBody> PiecedBodyTable::find(const BodyPieceOwner& owner, std::string_view token) {
    const auto found = bodies_.find(token);
    if (found == bodies_.end()) return nullptr;
    auto body = found->second.lock();
    if (!body) bodies_.erase(found);
    // Another page's token looks the same as an unknown one, and the entry stays for its owner.
    return body && body->owner() == owner ? body : nullptr;
}

void PiecedBodyTable::let_go(const std::function<bool(const PiecedBody&)>& goes, const std::string& cause) {
    // Picked first: an ended body may lead to anything, this table included.
    std::vector<std::shared_ptr<PiecedBody>> ended;
    for (const auto& [token, weak] : bodies_) {
        if (auto body = weak.lock(); body && goes(*body)) ended.push_back(std::move(body));
    }
    // The list's own pointers keep each body alive while end() runs its reader's callback.
    for (const auto& body : ended) body->end(cause);
    forget_ended();
}

void PiecedBodyTable::let_go_stale(Clock::time_point now) {
    // The text below repeats the value of kWaitLimit, so the two must change together.
    let_go([&](const PiecedBody& body) { return body.stalled(now, kWaitLimit); },
           "the rest of it did not come within 30 seconds.");
}

void PiecedBodyTable::let_go_of_window(std::string_view window_label) {
    let_go([&](const PiecedBody& body) { return body.owner().window_label == window_label; },
           "the page that sent it is no longer shown.");
}

void PiecedBodyTable::let_go_of_all(std::string_view cause) {
    let_go([](const PiecedBody&) { return true; }, std::string(cause));
}

std::size_t PiecedBodyTable::waiting_count() const {
    // Expired entries may still be in the map until the next sweep, so its size would count too
    // many.
    return static_cast<std::size_t>(std::ranges::count_if(bodies_, [](const auto& entry) { return !entry.second.expired(); }));
}

}  // namespace quorvalen
