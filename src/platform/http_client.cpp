#include "platform/http_client.hpp"

namespace quorvalen {
namespace {

class HttpsClient final : public HttpClient {
public:
    explicit HttpsClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

    std::optional<HttpResponse> request(HttpRequestKind kind, const std::optional<std::string_view>& token,
                                        std::string_view body, const CancelFlag* cancel) override {
        return http_request(settings_, kind, token, body, cancel);
    }

private:
    const HttpClientSettings settings_;
};

}  // namespace

std::unique_ptr<HttpClient> make_https_client(HttpClientSettings settings) {
    return std::make_unique<HttpsClient>(std::move(settings));
}

}  // namespace quorvalen
