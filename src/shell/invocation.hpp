#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "support/result.hpp"
#include "support/spool_file.hpp"
#include "support/streamed_file.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

class Shell;

// Raw bytes travel as a byte string, JSON as a parsed value. A large request body of a command
// that takes bytes may wait in a spool file instead, `bytes` then being empty.
struct RawBytes {
    std::string bytes;
    std::shared_ptr<SpoolFile> spooled;

    std::uint64_t size() const { return spooled ? spooled->size() : bytes.size(); }
};

using InvokePayload = std::variant<Json, RawBytes>;
// A reply is JSON, bytes in memory, or an open file whose bytes stream to the page as it reads
// them, so that neither memory nor the UI thread ever holds a large one whole.
using InvokeReply = std::variant<Json, RawBytes, StreamedFile>;

// The web view a call came from: its window's label and the URL of the page it shows.
struct CallerPage {
    std::string window_label;
    std::string url;
    // The document that made the call (PageEnds::document), as the bridge saw it arrive.
    std::uint64_t document = 0;
};

// Answers a page's call exactly once, from any thread. A responder dropped unanswered rejects the
// call, so that no page promise is left pending forever.
class Responder {
public:
    using Deliver = std::function<void(Result<InvokeReply>)>;

    explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
    ~Responder() { reject("The command ended without an answer."); }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Each returns false when the call was already answered.
    bool resolve(Json value) { return answer(InvokeReply(std::move(value))); }
    bool resolve_bytes(std::string bytes) { return answer(InvokeReply(RawBytes{std::move(bytes)})); }
    bool resolve_file(StreamedFile file) { return answer(InvokeReply(std::move(file))); }
    bool reject(std::string message) { return answer(std::unexpected(std::move(message))); }
    bool answer(Result<InvokeReply> reply) {
        if (answered_.exchange(true)) return false;
        deliver_(std::move(reply));
        return true;
    }
    bool answered() const { return answered_.load(); }

private:
    std::atomic<bool> answered_{false};
    Deliver deliver_;
};

struct Invocation {
    std::string command;
    InvokePayload payload = Json::object();
    // Request header names in lower case.
    std::map<std::string, std::string> headers;
    CallerPage caller;
    std::shared_ptr<Responder> responder;
    // The call's part of the program-wide bound on what large bodies hold: whoever keeps the
    // payload, or part of it, keeps this with it.
    std::shared_ptr<const void> held;
};

// The program's handler for its own commands: true when it took the call (and answers it, now or
// later); false for a name it does not handle, which the shell then refuses as not found.
using InvokeHandler = std::function<bool(Shell& app, Invocation& invocation)>;

}  // namespace quorvalen
