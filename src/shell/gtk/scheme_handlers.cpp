#include "shell/gtk/scheme_handlers.hpp"

#include "shell/asset_table.hpp"
#include "shell/gtk/file_reply_stream.hpp"
#include "support/percent_encoding.hpp"

namespace quorvalen::gtk {
namespace {

void free_string(gpointer data) { delete static_cast<std::string*>(data); }

// The string's own memory, handed to the engine without a copy.
GBytes* bytes_owning(std::string body) {
    auto* owned = new std::string(std::move(body));
    return g_bytes_new_with_free_func(owned->data(), owned->size(), free_string, owned);
}

// Takes over the reference to `stream`, which holds `length` bytes.
void respond_with_stream(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                         GInputStream* stream, std::uint64_t length, std::string_view allow_origin,
                         const std::vector<std::pair<std::string, std::string>>& extra_headers) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // These headers replace the response's own, the content type included.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!allow_origin.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(allow_origin).c_str());
    }
    for (const auto& [name, value] : extra_headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void respond_with_bytes(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* bytes,
                        std::string_view allow_origin,
                        const std::vector<std::pair<std::string, std::string>>& extra_headers = {}) {
    respond_with_stream(request, status, content_type, g_memory_input_stream_new_from_bytes(bytes),
                        g_bytes_get_size(bytes), allow_origin, extra_headers);
}

}  // namespace

void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
             std::string_view allow_origin) {
    GBytes* bytes = bytes_owning(std::move(body));
    respond_with_bytes(request, status, content_type, bytes, allow_origin);
    g_bytes_unref(bytes);
}

void respond(WebKitURISchemeRequest* request, IpcResponse response) {
    GBytes* bytes = bytes_owning(std::move(response.body));
    respond_with_bytes(request, response.status, response.content_type, bytes, response.allow_origin, response.headers);
    g_bytes_unref(bytes);
}

void respond_with_file_piece(WebKitURISchemeRequest* request, IpcResponse head, FileReplyPiece piece, bool first) {
    if (first && !piece.trailer.empty()) {
        head.headers.emplace_back(kFileReplyLengthHeader, std::to_string(piece.file.length));
        head.headers.emplace_back("Access-Control-Expose-Headers", kFileReplyLengthHeader);
    }
    const std::uint64_t length = file_reply_stream_length(piece);
    respond_with_stream(request, head.status, head.content_type, file_reply_stream_new(std::move(piece)), length,
                        head.allow_origin, head.headers);
}

void respond_with_asset(WebKitURISchemeRequest* request, std::span<const EmbeddedAsset> assets,
                        const std::vector<std::pair<std::string, std::string>>& extra_headers) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto asset = uri.starts_with("quorvalen://localhost/") || uri == "quorvalen://localhost"
                           ? find_asset(assets, percent_decode(path == nullptr ? "" : path))
                           : std::nullopt;
    if (!asset) {
        respond(request, 404, "text/plain; charset=utf-8", "Not found");
        return;
    }
    GBytes* bytes = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
    respond_with_bytes(request, 200, asset->content_type, bytes, {}, extra_headers);
    g_bytes_unref(bytes);
}

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer shell) {
    respond_with_asset(request, static_cast<GtkShell*>(shell)->assets(), {});
}

void on_ipc_scheme_request(WebKitURISchemeRequest* request, gpointer shell) {
    static_cast<GtkShell*>(shell)->handle_ipc_request(request);
}

}  // namespace quorvalen::gtk
