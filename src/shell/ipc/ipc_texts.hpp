#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvalen {

// What the IPC bridge itself answers a page, besides the access check's refusals.

inline std::string ipc_body_too_large_text(std::string_view command, std::uint64_t limit) {
    return "The request body of " + std::string(command) + " is larger than the " + std::to_string(limit >> 20) +
           " MiB it may have.";
}

inline std::string ipc_body_unreadable_text(std::string_view cause) {
    return "The request body could not be read: " + std::string(cause);
}

inline std::string ipc_body_not_kept_text(std::string_view cause) {
    return "The request body could not be kept on disk: " + std::string(cause);
}

inline constexpr std::string_view kIpcShuttingDownText = "The application is shutting down.";

// Past the program-wide bound on large request bodies (ipc_body.hpp).
inline constexpr std::string_view kIpcLargeBodiesBusyText =
    "Too many large requests are being handled at once. Try again shortly.";

// The document that made the call was replaced, or its window closed, before the call ran.
inline constexpr std::string_view kIpcPageGoneText = "The page that made this call is no longer shown.";

// An answer read piece by piece (file_replies.hpp).
inline constexpr std::string_view kIpcTooManyRepliesText =
    "Too many answers are being read at once. Try again shortly.";
inline constexpr std::string_view kIpcReplyGoneText =
    "The rest of this answer is not available: it was left unread for 30 seconds, or it is not this page's.";
// A piece of a request body sent in pieces (body_pieces.hpp) that no call of its page waits for.
inline constexpr std::string_view kIpcBodyPieceGoneText =
    "This piece of a request body has no call waiting for it: the call ended, or it is not this page's.";

inline std::string ipc_reply_not_sent_text(std::string_view cause) {
    return "The answer could not be sent: " + std::string(cause);
}

}  // namespace quorvalen
