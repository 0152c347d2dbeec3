#include "platform/https_download.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "platform/curl_https_options.hpp"
#include "platform/http_request.hpp"

namespace quorvalen {
namespace {

struct Transfer {
    const DownloadLimits* limits = nullptr;
    const DownloadProgress* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    long block_status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> failure;  // set by a callback that stopped the transfer
    bool started = false;
    std::string body;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

size_t on_header_line(char* buffer, size_t size, size_t count, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    const std::size_t n = size * count;
    const std::string_view line(buffer, n);
    if (line.starts_with("HTTP/")) {
        t.block_status = status_of_line(line);
        t.content_length.reset();
        return n;
    }
    if (line != "\r\n" && line != "\n") {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), "content-length")) {
            const auto value = trim(line.substr(colon + 1));
            std::uint64_t length = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (error == std::errc() && end == value.data() + value.size()) t.content_length = length;
        }
        return n;
    }
    if (t.block_status < 200) return n;  // an interim block; the final one follows
    if (t.block_status != 200) {
        t.failure = "The server answered with status " + std::to_string(t.block_status) + ".";
        return 0;
    }
    if (t.limits->max_bytes != 0 && t.content_length && *t.content_length > t.limits->max_bytes) {
        t.failure = "The download is larger than " + std::to_string(t.limits->max_bytes) + " bytes.";
        return 0;
    }
    t.started = true;
    if (t.progress->started) t.progress->started(t.content_length);
    return n;
}

size_t on_body(char* buffer, size_t size, size_t count, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    const std::size_t n = size * count;
    if (!t.started) return 0;
    if (t.limits->max_bytes != 0 && t.body.size() + n > t.limits->max_bytes) {
        t.failure = "The download is larger than " + std::to_string(t.limits->max_bytes) + " bytes.";
        return 0;
    }
    t.body.append(buffer, n);
    if (t.progress->chunk) t.progress->chunk(n);
    return n;
}

int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& t = *static_cast<Transfer*>(data);
    return t.cancel && t.cancel->load() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Result<std::string> https_download(const HttpsTrust& trust, std::string_view url, const DownloadLimits& limits,
                                   const DownloadProgress& progress, const std::atomic<bool>* cancel) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string target(url);
    if (!target.starts_with("https://")) return fail("Only https addresses may be downloaded: " + target);
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("The download could not be prepared.");
    curl_slist* routes = nullptr;
    const bool routed = append_loopback_routes(routes, trust.loopback_ports, "");
    std::unique_ptr<curl_slist, ListDeleter> routes_owner(routes);
    if (!routed) return fail("The download could not be prepared.");

    Transfer t;
    t.limits = &limits;
    t.progress = &progress;
    t.cancel = cancel;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string user_agent = http_user_agent();

    CURL* e = easy.get();
    bool ok = set_secure_https_options(e, trust.ca_file, routes);
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_URL, target.c_str());
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    if (limits.total) set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total->count()));
    // Less than one byte a second over the stall time ends the transfer.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>((limits.stall.count() + 999) / 1000)));
    set(CURLOPT_BUFFERSIZE, 65536L);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_HEADERFUNCTION, &on_header_line);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    if (!ok) return fail("The download could not be prepared.");

    const CURLcode code = curl_easy_perform(e);
    if (t.failure) return fail(*t.failure);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        if (limits.total) return fail("The request timed out after " + std::to_string(limits.total->count()) + " ms.");
        return fail("The request timed out.");
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail("The download was cancelled.");
    if (code != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return fail("The request failed: " + detail);
    }
    if (!t.started) return fail("The server sent no answer.");
    return std::move(t.body);
}

}  // namespace quorvalen
