#include "bare_scheme.hpp"

#include <functional>

namespace quorvalen::bench {
namespace {

bool read_chunks(WebKitURISchemeRequest* request, const std::function<void(const char*, std::size_t)>& take) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return true;
    std::string chunk(1 << 16, '\0');
    gssize read = 0;
    while ((read = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, nullptr)) > 0) {
        take(chunk.data(), static_cast<std::size_t>(read));
    }
    g_object_unref(stream);
    return read == 0;
}

}  // namespace

std::optional<std::string> read_whole_body(WebKitURISchemeRequest* request) {
    std::string body;
    if (!read_chunks(request, [&](const char* data, std::size_t size) { body.append(data, size); })) return std::nullopt;
    return body;
}

std::optional<std::uint64_t> read_and_discard_body(WebKitURISchemeRequest* request) {
    std::uint64_t total = 0;
    if (!read_chunks(request, [&](const char*, std::size_t size) { total += size; })) return std::nullopt;
    return total;
}

std::string origin_or_any(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, "Origin");
    return origin == nullptr ? "*" : origin;
}

}  // namespace quorvalen::bench
