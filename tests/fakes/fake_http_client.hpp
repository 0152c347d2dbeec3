#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"

namespace quorvalen::testing {

struct RecordedRequest {
    HttpRequestKind kind{};
    std::optional<std::string> token;
    std::string body;
};

// Records each request that "goes out" and answers it from a script. Like the real client it
// tests the cancel flag before it sends (a cancelled request is not recorded) and again after the
// answer is awaited. One request can be held on a gate while the test acts.
class FakeHttpClient final : public HttpClient {
public:
    std::optional<HttpResponse> request(HttpRequestKind kind, const std::optional<std::string_view>& token,
                                        std::string_view body, const CancelFlag* cancel) override;

    // Answers for the coming requests, in order; once they are used up every request gets
    // `fallback`. Nothing stands for a request that gave no result.
    void script(std::vector<std::optional<HttpResponse>> answers);
    void answer_by_default(std::optional<HttpResponse> fallback);

    // Runs on the requesting thread for each recorded request, before it is answered.
    void on_record(std::function<void(const RecordedRequest&)> observer);

    // The next request is recorded and then waits until release().
    void hold_next();
    // True once a request waits at the gate (false after 10 s of real time).
    [[nodiscard]] bool await_held();
    void release();

    std::vector<RecordedRequest> requests() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable gate_changed_;
    std::deque<std::optional<HttpResponse>> script_;
    std::optional<HttpResponse> fallback_ = HttpResponse{204, {}};
    std::function<void(const RecordedRequest&)> observer_;
    std::vector<RecordedRequest> requests_;
    bool hold_next_ = false;
    bool holding_ = false;
};

// {status, no body}.
inline std::optional<HttpResponse> status(std::uint32_t code) { return HttpResponse{code, {}}; }

}  // namespace quorvalen::testing
