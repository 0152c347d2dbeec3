#pragma once
#include <memory>
#include <optional>
#include <string_view>

#include "platform/http_request.hpp"

namespace quorvalen {

// The program's HTTPS requests as the workers see them, so that their loops are tested without a
// network.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // The response, or nothing when the request failed or `cancel` was found raised.
    virtual std::optional<HttpResponse> request(HttpRequestKind kind, const std::optional<std::string_view>& token,
                                                std::string_view body, const CancelFlag* cancel) = 0;
};

// http_request with these settings.
std::unique_ptr<HttpClient> make_https_client(HttpClientSettings settings);

}  // namespace quorvalen
