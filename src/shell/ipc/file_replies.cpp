/*
 * Cuts a long file answer into pieces that are asked for one at a time. open() returns a file of
 * at most kPieceBytes whole and stores nothing; piece_from() cuts the next range of a longer one
 * and parks the rest in open_ under a fresh token. next() takes that entry out and goes through
 * piece_from() again, until the last piece leaves no entry.
 */
#include "shell/ipc/file_replies.hpp"

#include <algorithm>
#include <array>

#include "shell/ipc/ipc_texts.hpp"
#include "support/random_bytes.hpp"

namespace quorvalen {
namespace {

static_assert(kFileReplyEnd.size() == FileReplies::kTokenLength);

Result<std::string> new_token() {
    std::array<unsigned char, FileReplies::kTokenLength / 2> bytes{};
    if (auto drawn = fill_random_bytes(bytes); !drawn) return fail(ipc_reply_not_sent_text(drawn.error()));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    // High half first: 0xa7 gives "a7", so 16 bytes fill the 32 characters.
    for (const unsigned char byte : bytes) {
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 15]);
    }
    return token;
}

}  // namespace

Result<FileReplyPiece> FileReplies::open(StreamedFile file, FileReplyOwner owner, Clock::time_point now) {
    if (const std::uint64_t length = file.length; length <= kPieceBytes) {
        return FileReplyPiece{std::move(file), 0, length, {}};
    }
    let_go_unasked(now);
    if (open_.size() >= kMaxOpen) return fail(std::string(kIpcTooManyRepliesText));
    return piece_from(Open{std::move(file), std::move(owner), 0, now}, now);
}

Result<FileReplyPiece> FileReplies::next(std::string_view token, const FileReplyOwner& owner, Clock::time_point now) {
    let_go_unasked(now);
    const auto found = open_.find(token);
    // Another page's token says as little as a made-up one.
    if (found == open_.end() || found->second.owner != owner) return fail(std::string(kIpcReplyGoneText));
    // The entry is gone before the next piece is made, so a failure to draw a new token ends the
    // answer.
    Open open = std::move(found->second);
    open_.erase(found);
    return piece_from(std::move(open), now);
}

Result<FileReplyPiece> FileReplies::piece_from(Open open, Clock::time_point now) {
    // The offset stays below the file's length, so this cannot wrap: 2.5 MiB goes out as 1 MiB, 1
    // MiB and 0.5 MiB.
    const std::uint64_t length = std::min(kPieceBytes, open.file.length - open.offset);
    FileReplyPiece piece{open.file, open.offset, length, std::string(kFileReplyEnd)};
    if (open.offset + length == open.file.length) return piece;
    auto token = new_token();
    if (!token) return fail(token.error());
    // Copied, as the token itself moves into the map's key below.
    piece.trailer = *token;
    open.offset += length;
    open.asked = now;
    open_.emplace(std::move(*token), std::move(open));
    return piece;
}

void FileReplies::let_go_unasked(Clock::time_point now) {
    std::erase_if(open_, [&](const auto& item) { return now - item.second.asked > kUnaskedLimit; });
}

void FileReplies::let_go_of_window(std::string_view window_label) {
    std::erase_if(open_, [&](const auto& item) { return item.second.owner.window_label == window_label; });
}

}  // namespace quorvalen
