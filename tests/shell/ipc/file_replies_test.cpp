// Large file answers handed out piece by piece: a piece only for the token that ended the one
// before, only to the page the answer went to, and a bound on the answers left open.
#include "shell/ipc/file_replies.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "shell/ipc/ipc_texts.hpp"

namespace quorvalen {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kPiece = FileReplies::kPieceBytes;

// The registry never reads the file, so a length stands in for it.
StreamedFile file_of(std::uint64_t length) { return {nullptr, length, 0}; }

const FileReplyOwner kPage{"main", "https://app.example"};
const auto kStart = FileReplies::Clock::time_point{} + 1h;

bool is_token(const std::string& trailer) { return std::regex_match(trailer, std::regex("[0-9a-f]{32}")); }

TEST(FileReplies, AnAnswerOfOnePieceGoesWholeWithoutATrailerAndLeavesNothingOpen) {
    FileReplies replies;
    for (const std::uint64_t length : {std::uint64_t{0}, std::uint64_t{1}, kPiece}) {
        const auto piece = replies.open(file_of(length), kPage, kStart);
        ASSERT_TRUE(piece) << piece.error();
        EXPECT_EQ(piece->offset, 0u);
        EXPECT_EQ(piece->length, length);
        EXPECT_EQ(piece->trailer, "");
    }
    EXPECT_EQ(replies.open_count(), 0u);
}

TEST(FileReplies, ALargerAnswerGoesPieceByPieceEachTokenWorkingOnce) {
    FileReplies replies;
    auto piece = replies.open(file_of(2 * kPiece + 5), kPage, kStart);
    ASSERT_TRUE(piece) << piece.error();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges{{piece->offset, piece->length}};
    std::vector<std::string> used;
    while (piece->trailer != kFileReplyEnd) {
        ASSERT_TRUE(is_token(piece->trailer)) << piece->trailer;
        used.push_back(piece->trailer);
        piece = replies.next(used.back(), kPage, kStart + 1s);
        ASSERT_TRUE(piece) << piece.error();
        ranges.emplace_back(piece->offset, piece->length);
    }
    EXPECT_EQ(ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, kPiece}, {kPiece, kPiece}, {2 * kPiece, 5}}));
    EXPECT_NE(used[0], used[1]);
    EXPECT_EQ(replies.open_count(), 0u);
    for (const auto& token : used) EXPECT_EQ(replies.next(token, kPage, kStart + 2s).error(), kIpcReplyGoneText);
}

TEST(FileReplies, OnlyThePageTheAnswerWentToGetsTheRest) {
    FileReplies replies;
    const auto first = replies.open(file_of(3 * kPiece), kPage, kStart);
    ASSERT_TRUE(first) << first.error();
    for (const FileReplyOwner& other : {FileReplyOwner{"overlay", kPage.origin}, FileReplyOwner{"main", "https://x.example"}}) {
        EXPECT_EQ(replies.next(first->trailer, other, kStart).error(), kIpcReplyGoneText);
    }
    EXPECT_EQ(replies.next(std::string(32, '0'), kPage, kStart).error(), kIpcReplyGoneText);
    EXPECT_EQ(replies.next(kFileReplyEnd, kPage, kStart).error(), kIpcReplyGoneText);
    const auto second = replies.next(first->trailer, kPage, kStart);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->offset, kPiece);
}

TEST(FileReplies, AtMost64AnswersWaitAndOnesLeftUnaskedFor30SecondsAreLetGo) {
    FileReplies replies;
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < FileReplies::kMaxOpen; ++i) {
        const auto piece = replies.open(file_of(3 * kPiece), kPage, kStart + 1s * (i < 32 ? 0 : 10));
        ASSERT_TRUE(piece) << piece.error();
        tokens.push_back(piece->trailer);
    }
    EXPECT_EQ(replies.open(file_of(2 * kPiece), kPage, kStart + 30s).error(), kIpcTooManyRepliesText);
    // A piece asked for keeps its answer open; the first 32 were left alone for more than 30 s.
    ASSERT_TRUE(replies.next(tokens[40], kPage, kStart + 30s));
    EXPECT_TRUE(replies.open(file_of(2 * kPiece), kPage, kStart + 31s));
    EXPECT_EQ(replies.open_count(), 32u + 1u);
    EXPECT_EQ(replies.next(tokens[0], kPage, kStart + 31s).error(), kIpcReplyGoneText);
    replies.let_go_unasked(kStart + 61s);
    EXPECT_EQ(replies.open_count(), 1u);
}

TEST(FileReplies, TheAnswersOfAGonePageAreLetGoAtOnceAndOnlyTheirs) {
    FileReplies replies;
    const FileReplyOwner other_window{"popup", kPage.origin};
    const auto gone = replies.open(file_of(3 * kPiece), kPage, kStart);
    const auto kept = replies.open(file_of(3 * kPiece), other_window, kStart);
    ASSERT_TRUE(gone && kept);
    replies.let_go_of_window("main");
    EXPECT_EQ(replies.open_count(), 1u);
    EXPECT_EQ(replies.next(gone->trailer, kPage, kStart + 1s).error(), kIpcReplyGoneText);
    EXPECT_TRUE(replies.next(kept->trailer, other_window, kStart + 1s));
}

}  // namespace
}  // namespace quorvalen
