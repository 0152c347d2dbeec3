#include "fakes/fake_http_client.hpp"

namespace quorvalen::testing {

std::optional<HttpResponse> FakeHttpClient::request(HttpRequestKind kind, const std::optional<std::string_view>& token,
                                                    std::string_view body, const CancelFlag* cancel) {
    const auto cancelled = [&] { return cancel && cancel->raised(); };
    if (cancelled()) return std::nullopt;
    RecordedRequest recorded{kind, token ? std::optional<std::string>(*token) : std::nullopt, std::string(body)};
    std::function<void(const RecordedRequest&)> observer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        observer = observer_;
    }
    if (observer) observer(recorded);
    std::optional<HttpResponse> answer;
    {
        std::unique_lock lock(mutex_);
        if (hold_next_) {
            hold_next_ = false;
            holding_ = true;
            gate_changed_.notify_all();
            gate_changed_.wait(lock, [&] { return !holding_; });
        }
        if (script_.empty()) {
            answer = fallback_;
        } else {
            answer = std::move(script_.front());
            script_.pop_front();
        }
    }
    if (cancelled()) return std::nullopt;
    return answer;
}

void FakeHttpClient::script(std::vector<std::optional<HttpResponse>> answers) {
    std::lock_guard lock(mutex_);
    script_.assign(answers.begin(), answers.end());
}

void FakeHttpClient::answer_by_default(std::optional<HttpResponse> fallback) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(fallback);
}

void FakeHttpClient::on_record(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void FakeHttpClient::hold_next() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
}

bool FakeHttpClient::await_held() {
    std::unique_lock lock(mutex_);
    return gate_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_; });
}

void FakeHttpClient::release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    gate_changed_.notify_all();
}

std::vector<RecordedRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace quorvalen::testing
