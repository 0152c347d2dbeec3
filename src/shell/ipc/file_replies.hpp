#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/streamed_file.hpp"

namespace quorvalen {

// A file answer larger than one piece reaches the page piece by piece. Every piece but the last
// ends with a token, and the page asks for the next piece with it (POST ipc://localhost/.reply/
// <token>); the last ends with kFileReplyEnd. The engine reads an answer ahead of the page as fast
// as the disk gives it and keeps what the page has not taken yet, so a whole file answered at once
// would sit in the program's memory; a page can only ask for a piece once the one before reached
// it, which holds each open answer to one piece in flight.
inline constexpr std::string_view kFileReplyPath = "/.reply/";
inline constexpr std::string_view kFileReplyEnd = "................................";
// Sent with a first piece that has more to follow: the whole answer's length in bytes.
inline constexpr std::string_view kFileReplyLengthHeader = "X-Quorvalen-Reply-Length";

// Whom an answer went to: only that window's page of that origin may ask for the rest.
struct FileReplyOwner {
    std::string window_label;
    std::string origin;
    bool operator==(const FileReplyOwner&) const = default;
};

// Bytes [offset, offset + length) of the file, then `trailer`: the next piece's token, or
// kFileReplyEnd after the last piece; nothing when the whole answer is one piece.
struct FileReplyPiece {
    StreamedFile file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string trailer;
};

// The answers whose rest a page has yet to ask for; one thread only.
class FileReplies {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 20;
    // Each holds an open file: a page that never asks for the rest keeps no more than this many.
    static constexpr std::size_t kMaxOpen = 64;
    static constexpr std::chrono::seconds kUnaskedLimit{30};
    // Lower-case hexadecimal digits of 128 random bits; kFileReplyEnd is as long.
    static constexpr std::size_t kTokenLength = 32;

    // The first piece of the file's answer to `owner`: the whole file when it fits one piece.
    // Fails when kMaxOpen answers wait for their next piece after answers left unasked for
    // kUnaskedLimit are let go.
    Result<FileReplyPiece> open(StreamedFile file, FileReplyOwner owner, Clock::time_point now);

    // The piece `token` asks for, when `owner` is the one the answer went to. A token works once.
    Result<FileReplyPiece> next(std::string_view token, const FileReplyOwner& owner, Clock::time_point now);

    // Lets go of the answers whose next piece nobody asked for within kUnaskedLimit; open() and
    // next() do so too.
    void let_go_unasked(Clock::time_point now);

    // Lets go of every answer to the window's page, which is gone: nobody can ask for the rest.
    void let_go_of_window(std::string_view window_label);

    std::size_t open_count() const { return open_.size(); }

private:
    struct Open {
        StreamedFile file;
        FileReplyOwner owner;
        std::uint64_t offset = 0;
        Clock::time_point asked;
    };
    Result<FileReplyPiece> piece_from(Open open, Clock::time_point now);

    std::map<std::string, Open, std::less<>> open_;
};

}  // namespace quorvalen
