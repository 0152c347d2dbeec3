#include "platform/https_download.hpp"

#include <curl/curl.h>

#include <charconv>
#include <expected>
#include <memory>
#include <mutex>

#include "platform/curl_https_options.hpp"
#include "platform/http_request.hpp"

namespace quorvalen {
namespace {

struct Transfer {
    const DownloadLimits* limits = nullptr;
    const DownloadProgress* progress = nullptr;
    const WaitClock* clock = nullptr;
    DownloadMarks marks;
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
    t.marks.last_byte = t.clock->now();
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
    t.marks.answered = true;
    t.marks.content_length = t.content_length;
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
    t.marks.last_byte = t.clock->now();
    if (t.progress->chunk) t.progress->chunk(n);
    return n;
}

// Every libcurl resource of one download, released in the right order on every path.
struct CurlHandles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* routes = nullptr;
    bool added = false;

    ~CurlHandles() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(routes);
    }
};

// Runs the transfer until libcurl reports its end (its result), or until a bound, the cancel flag
// or a callback ends it (the text why).
std::expected<CURLcode, std::string> run_transfer(const CurlHandles& h, Transfer& t, const std::atomic<bool>* cancel) {
    for (;;) {
        int running = 0;
        if (curl_multi_perform(h.multi, &running) != CURLM_OK) return std::unexpected("The download failed.");
        if (t.failure) return std::unexpected(*t.failure);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(h.multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy) return message->data.result;
        }
        if (cancel && cancel->load()) return std::unexpected("The download was cancelled.");
        if (auto reached = download_bound_reached(*t.limits, t.marks, t.clock->now())) {
            return std::unexpected(std::move(*reached));
        }
        if (curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(kDownloadTick.count()), nullptr) != CURLM_OK) {
            return std::unexpected("The download failed.");
        }
    }
}

}  // namespace

Result<std::string> https_download(const HttpsTrust& trust, std::string_view url, const DownloadLimits& limits,
                                   const DownloadProgress& progress, const std::atomic<bool>* cancel) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string target(url);
    if (!target.starts_with("https://")) return fail("Only https addresses may be downloaded: " + target);
    CurlHandles h;
    h.multi = curl_multi_init();
    h.easy = curl_easy_init();
    if (!h.multi || !h.easy || !append_loopback_routes(h.routes, trust.loopback_ports, "")) {
        return fail("The download could not be prepared.");
    }

    const std::shared_ptr<const WaitClock> clock = limits.clock ? limits.clock : steady_wait_clock();
    Transfer t;
    t.limits = &limits;
    t.progress = &progress;
    t.clock = clock.get();
    t.marks.start = clock->now();
    t.marks.last_byte = t.marks.start;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string user_agent = http_user_agent();

    CURL* e = h.easy;
    bool ok = set_secure_https_options(e, trust.ca_file, h.routes);
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_URL, target.c_str());
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // The stall, total and rate bounds are checked by run_transfer on `limits.clock`.
    set(CURLOPT_BUFFERSIZE, 65536L);
    set(CURLOPT_HEADERFUNCTION, &on_header_line);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    if (!ok || curl_multi_add_handle(h.multi, e) != CURLM_OK) return fail("The download could not be prepared.");
    h.added = true;

    const auto code = run_transfer(h, t, cancel);
    if (!code) return fail(code.error());
    if (*code == CURLE_OPERATION_TIMEDOUT) return fail("The connection timed out.");
    if (*code != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(*code);
        return fail("The request failed: " + detail);
    }
    if (!t.started) return fail("The server sent no answer.");
    return std::move(t.body);
}

}  // namespace quorvalen
