#include "shell/ipc/body_pieces.hpp"

#include <algorithm>
#include <vector>

#include "shell/ipc/ipc_texts.hpp"

namespace quorvalen {
namespace {

void refuse_piece(const std::function<void(IpcResponse)>& answer, std::string_view text) {
    if (answer) answer(ipc_refusal(std::string(text)));
}

// The page may send the next piece.
IpcResponse piece_taken() { return IpcResponse{.status = 204, .content_type = std::string(kTextType)}; }

}  // namespace

PiecedBody::PiecedBody(BodyPieceOwner owner, std::uint64_t length, Clock::time_point now)
    : owner_(std::move(owner)), left_(length), progress_(now) {}

PiecedBody::~PiecedBody() {
    refuse_piece(current_answer_, kIpcBodyPieceGoneText);
    if (next_) refuse_piece(next_->answer, kIpcBodyPieceGoneText);
}

void PiecedBody::start_with(std::shared_ptr<IpcBodySource> first) { current_ = std::move(first); }

std::optional<Result<std::size_t>> PiecedBody::take(Result<std::size_t> count) {
    if (!count) return count;
    if (*count == 0) {
        current_.reset();
        if (auto answer = std::exchange(current_answer_, {})) answer(piece_taken());
        return std::nullopt;
    }
    if (*count > left_) return Result<std::size_t>(fail(std::string("it is longer than the length it declared.")));
    left_ -= *count;
    progress_ = Clock::now();
    return count;
}

std::optional<Result<std::size_t>> PiecedBody::read_now(std::span<char> into) {
    for (;;) {
        if (!current_) {
            if (left_ == 0) return Result<std::size_t>(0);
            if (ended_) return Result<std::size_t>(fail(*ended_));
            if (!next_) return std::nullopt;
            current_ = std::move(next_->bytes);
            current_answer_ = std::move(next_->answer);
            next_.reset();
            // A piece without bytes is used up at once.
            if (!current_) {
                if (auto answer = std::exchange(current_answer_, {})) answer(piece_taken());
                continue;
            }
        }
        auto count = current_->read_now(into);
        if (!count) return std::nullopt;
        if (auto given = take(std::move(*count))) return given;
    }
}

void PiecedBody::read(std::span<char> into, std::function<void(Result<std::size_t>)> done) {
    // The bridge asks read_now first, so this read waits on the current source or for a piece.
    if (current_) {
        current_->read(into, [this, into, done = std::move(done)](Result<std::size_t> count) mutable {
            // Whoever waits for `done` keeps this body.
            if (auto given = take(std::move(count))) return done(std::move(*given));
            read_on(into, std::move(done));
        });
        return;
    }
    waiting_ = WaitingRead{into, std::move(done)};
}

void PiecedBody::read_on(std::span<char> into, std::function<void(Result<std::size_t>)> done) {
    if (auto ready = read_now(into)) return done(std::move(*ready));
    read(into, std::move(done));
}

bool PiecedBody::offer(BodyPiece&& piece) {
    if (next_ || ended_) return false;
    next_ = std::move(piece);
    if (waiting_) {
        auto waiting = std::move(*waiting_);
        waiting_.reset();
        read_on(waiting.into, std::move(waiting.done));
    }
    return true;
}

bool PiecedBody::stalled(Clock::time_point now, std::chrono::seconds limit) const {
    return waiting_ && now - progress_ > limit;
}

void PiecedBody::end(std::string cause) {
    if (ended_) return;
    ended_ = std::move(cause);
    if (!waiting_) return;
    auto waiting = std::move(*waiting_);
    waiting_.reset();
    waiting.done(fail(*ended_));
}

bool PiecedBodyTable::is_token(std::string_view token) {
    return token.size() == kTokenLength &&
           std::ranges::all_of(token, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void PiecedBodyTable::forget_ended() {
    std::erase_if(bodies_, [](const auto& entry) { return entry.second.expired(); });
}

Result<std::shared_ptr<PiecedBody>> PiecedBodyTable::expect(const BodyPieceOwner& owner, std::string_view token,
                                                       std::uint64_t length, Clock::time_point now) {
    if (!is_token(token)) return fail(std::string("its pieces have no valid token."));
    forget_ended();
    if (bodies_.contains(token)) return fail(std::string("another call's pieces have its token."));
    auto body = std::make_shared<PiecedBody>(owner, length, now);
    if (const auto early = early_.find(token); early != early_.end()) {
        Early piece = std::move(early->second);
        early_.erase(early);
        if (piece.owner != owner || !body->offer(std::move(piece.piece))) {
            refuse_piece(piece.piece.answer, kIpcBodyPieceGoneText);
        }
    }
    bodies_.emplace(std::string(token), body);
    return body;
}

void PiecedBodyTable::arrive(const BodyPieceOwner& owner, std::string_view token, BodyPiece piece, Clock::time_point now) {
    if (!is_token(token)) return refuse_piece(piece.answer, kIpcBodyPieceGoneText);
    if (const auto found = bodies_.find(token); found != bodies_.end()) {
        if (const auto body = found->second.lock()) {
            if (body->owner() != owner || !body->offer(std::move(piece))) {
                refuse_piece(piece.answer, kIpcBodyPieceGoneText);
            }
            return;
        }
        bodies_.erase(found);
    }
    if (early_.contains(token)) return refuse_piece(piece.answer, kIpcBodyPieceGoneText);
    if (early_.size() >= kMaxEarly) return refuse_piece(piece.answer, kIpcLargeBodiesBusyText);
    early_.emplace(std::string(token), Early{owner, std::move(piece), now});
}

void PiecedBodyTable::refuse_early(const BodyPieceOwner& owner, std::string_view token) {
    const auto early = early_.find(token);
    if (early == early_.end() || early->second.owner != owner) return;
    const auto answer = std::move(early->second.piece.answer);
    early_.erase(early);
    refuse_piece(answer, kIpcBodyPieceGoneText);
}

void PiecedBodyTable::let_go(const std::function<bool(const Early&)>& piece_goes, std::string_view text,
                        const std::function<bool(const PiecedBody&)>& body_goes, const std::string& cause) {
    // Taken out first: an answer or an ended body may lead to anything, this registry included.
    std::vector<std::function<void(IpcResponse)>> refused;
    std::erase_if(early_, [&](auto& entry) {
        if (!piece_goes(entry.second)) return false;
        refused.push_back(std::move(entry.second.piece.answer));
        return true;
    });
    std::vector<std::shared_ptr<PiecedBody>> ended;
    for (const auto& [token, weak] : bodies_) {
        if (auto body = weak.lock(); body && body_goes(*body)) ended.push_back(std::move(body));
    }
    for (const auto& answer : refused) refuse_piece(answer, text);
    for (const auto& body : ended) body->end(cause);
    forget_ended();
}

void PiecedBodyTable::let_go_stale(Clock::time_point now) {
    let_go([&](const Early& early) { return now - early.since > kWaitLimit; }, kIpcBodyPieceGoneText,
           [&](const PiecedBody& body) { return body.stalled(now, kWaitLimit); },
           "the rest of it did not come within 30 seconds.");
}

void PiecedBodyTable::let_go_of_window(std::string_view window_label) {
    let_go([&](const Early& early) { return early.owner.window_label == window_label; }, kIpcBodyPieceGoneText,
           [&](const PiecedBody& body) { return body.owner().window_label == window_label; },
           "the page that sent it is no longer shown.");
}

void PiecedBodyTable::let_go_of_all(std::string_view cause) {
    const auto all = [](const auto&) { return true; };
    let_go(all, cause, all, std::string(cause));
}

std::size_t PiecedBodyTable::waiting_count() const {
    const auto live = std::ranges::count_if(bodies_, [](const auto& entry) { return !entry.second.expired(); });
    return early_.size() + static_cast<std::size_t>(live);
}

}  // namespace quorvalen
