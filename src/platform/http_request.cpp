#include "platform/http_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>

#include "config/deployment_settings.hpp"
#include "platform/curl_https_options.hpp"

namespace quorvalen {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

HttpClientSettings deployment_http_settings() {
    HttpClientSettings settings;
    settings.iran_host = std::string(deployment::host_regional_app);
    settings.global_host = std::string(deployment::host_main_app);
    return settings;
}

std::string http_user_agent() { return "Quorvalen/" + std::string(deployment::version); }

HttpTarget http_target(HttpRequestKind kind) {
    switch (kind) {
        case HttpRequestKind::PublishCurrent: return {"PUT", "/api/game-activity/current"};
        case HttpRequestKind::FetchCatalog: return {"GET", "/game-catalog.json"};
        case HttpRequestKind::ProbeIran:
        case HttpRequestKind::ProbeGlobal: break;
    }
    return {"GET", "/?client=desktop"};
}

const std::string& http_host(const HttpClientSettings& settings, HttpRequestKind kind) {
    return kind == HttpRequestKind::ProbeGlobal ? settings.global_host : settings.iran_host;
}

std::string http_header_lines(const std::optional<std::string_view>& token) {
    std::string lines = "Accept: application/json\r\nCache-Control: no-store\r\n";
    if (token) {
        lines += "Content-Type: application/json\r\nAuthorization: Bearer ";
        lines += *token;
        lines += "\r\n";
    }
    return lines;
}

namespace {

// The request's progress as libcurl's callbacks report it.
struct Transfer {
    HttpRequestKind kind{};
    const CancelFlag* cancel = nullptr;
    std::string_view upload;
    std::size_t upload_offset = 0;
    curl_off_t uploaded = 0;
    TransferMarks marks;
    std::uint32_t block_status = 0;  // status line of the header block being read
    std::optional<std::uint32_t> final_status;
    bool finished_at_headers = false;  // status-only kinds are done once the headers are in
    std::optional<HttpFailure> failure;
    std::string received;

    bool cancelled() const { return cancel && cancel->raised(); }
    bool reads_body() const { return kind == HttpRequestKind::FetchCatalog; }
};

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int on_socket_options(void* data, curl_socket_t, curlsocktype purpose) {
    auto& t = *static_cast<Transfer*>(data);
    if (purpose == CURLSOCKTYPE_IPCXN && !t.marks.resolved) t.marks.resolved = steady_clock::now();
    return CURL_SOCKOPT_OK;
}

// Called once the connection and its TLS session are up, right before the request goes out.
int on_connected(void* data, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(data);
    const auto now = steady_clock::now();
    if (!t.marks.resolved) t.marks.resolved = now;
    t.marks.connected = now;
    if (t.cancelled()) {
        t.failure = HttpFailure::Cancelled;
        return CURL_PREREQFUNC_ABORT;
    }
    if (t.upload.empty()) t.marks.sent = now;
    return CURL_PREREQFUNC_OK;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    const std::size_t n = std::min(size * count, t.upload.size() - t.upload_offset);
    std::copy_n(t.upload.data() + t.upload_offset, n, buffer);
    t.upload_offset += n;
    return n;
}

int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& t = *static_cast<Transfer*>(data);
    if (uploaded > t.uploaded) {
        t.uploaded = uploaded;
        t.marks.last_sent = steady_clock::now();
        if (static_cast<std::size_t>(uploaded) >= t.upload.size() && !t.marks.sent) {
            t.marks.sent = t.marks.last_sent;
        }
    }
    return 0;
}

// Returning anything but the line's length stops the transfer.
size_t on_header_line(char* buffer, size_t size, size_t count, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    const std::size_t n = size * count;
    const std::string_view line(buffer, n);
    if (line.starts_with("HTTP/")) {
        t.block_status = status_of_line(line);
        return n;
    }
    if (line != "\r\n" && line != "\n") return n;
    if (t.block_status < 200) return n;  // an interim 1xx block; the final one follows

    const std::uint32_t status = t.block_status;
    t.block_status = 0;  // a trailer block after a chunked body ends the same way; it is not a response
    const auto now = steady_clock::now();
    t.marks.headers = now;
    if (!t.marks.sent) t.marks.sent = now;
    if (t.cancelled()) {
        t.failure = HttpFailure::Cancelled;
        return 0;
    }
    t.final_status = status;
    if (!t.reads_body()) {
        t.finished_at_headers = true;  // the body is never read
        return 0;
    }
    if (status != 200) {
        t.failure = HttpFailure::CatalogStatus;
        return 0;
    }
    return n;
}

size_t on_body(char* buffer, size_t size, size_t count, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    const std::size_t n = size * count;
    if (!t.reads_body()) return 0;
    if (t.cancelled()) {
        t.failure = HttpFailure::Cancelled;
        return 0;
    }
    if (t.received.size() + n > kCatalogBodyLimit) {
        t.failure = HttpFailure::CatalogTooLarge;
        return 0;
    }
    t.received.append(buffer, n);
    t.marks.last_received = steady_clock::now();
    return n;
}

// Every libcurl resource of one request, released in the right order on every path.
struct CurlHandles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* connect_to = nullptr;
    bool added = false;

    ~CurlHandles() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        curl_slist_free_all(connect_to);
    }
};

bool append(curl_slist*& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) return false;
    list = grown;
    return true;
}

bool configure(CurlHandles& h, Transfer& t, const HttpClientSettings& settings,
               const std::optional<std::string_view>& token, const std::string& url,
               const std::string& user_agent) {
    CURL* e = h.easy;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };

    // Header lines one by one, then an empty "Expect:" so that libcurl adds none of its own.
    std::string lines = http_header_lines(token);
    for (std::size_t begin = 0; begin < lines.size();) {
        const std::size_t end = lines.find("\r\n", begin);
        if (!append(h.headers, lines.substr(begin, end - begin))) return false;
        begin = end + 2;
    }
    if (!append(h.headers, "Expect:")) return false;
    if (!append_loopback_routes(h.connect_to, settings.loopback_ports, std::to_string(settings.port))) return false;

    set(CURLOPT_URL, url.c_str());
    ok = ok && set_secure_https_options(e, settings.ca_file, h.connect_to);
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_HTTPHEADER, h.headers);
    set(CURLOPT_BUFFERSIZE, 8192L);
    // Our own loop enforces the phase limits; this only backs it up.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((settings.limits.resolve + settings.limits.connect).count()));

    if (t.kind == HttpRequestKind::PublishCurrent) {
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload.size()));
        set(CURLOPT_READFUNCTION, &on_upload);
        set(CURLOPT_READDATA, &t);
    }
    set(CURLOPT_SOCKOPTFUNCTION, &on_socket_options);
    set(CURLOPT_SOCKOPTDATA, &t);
    set(CURLOPT_PREREQFUNCTION, &on_connected);
    set(CURLOPT_PREREQDATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_HEADERFUNCTION, &on_header_line);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    return ok;
}

HttpAttempt failed(HttpFailure failure) { return HttpAttempt{std::unexpected(failure), std::nullopt, {}}; }

HttpAttempt limit_reached(TransferLimit limit, SteadyTime expired) {
    return HttpAttempt{std::unexpected(HttpFailure::LimitReached), limit, expired};
}

bool breaks_header_line(std::string_view token) {
    return token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// How long to wait for socket activity: until the limit in force runs out. A raised cancel flag
// wakes the wait itself.
int poll_wait_ms(SteadyTime now, SteadyTime expires) {
    if (expires <= now) return 1;
    const auto left = std::chrono::ceil<milliseconds>(expires - now);
    return static_cast<int>(std::min<milliseconds::rep>(left.count(), std::numeric_limits<int>::max()));
}

}  // namespace

HttpAttempt attempt_http_request(const HttpClientSettings& settings, HttpRequestKind kind,
                                 const std::optional<std::string_view>& token, std::string_view body,
                                 const CancelFlag* cancel) {
    const auto start = steady_clock::now();
    if (cancel && cancel->raised()) return failed(HttpFailure::Cancelled);
    if (token && breaks_header_line(*token)) return failed(HttpFailure::UnsafeToken);
    if (static_cast<std::uint8_t>(kind) > static_cast<std::uint8_t>(HttpRequestKind::ProbeGlobal) ||
        body.size() > std::numeric_limits<std::uint32_t>::max()) {
        return failed(HttpFailure::Transport);
    }

    ensure_curl_initialised();
    Transfer t;
    t.kind = kind;
    t.cancel = cancel;
    // Only the publication carries a body; the GET kinds send none.
    if (kind == HttpRequestKind::PublishCurrent) t.upload = body;
    t.marks.start = start;
    t.marks.reads_body = t.reads_body();

    const auto target = http_target(kind);
    std::string url = "https://" + http_host(settings, kind);
    if (settings.port != 443) url += ":" + std::to_string(settings.port);
    url += target.path;
    const std::string user_agent = http_user_agent();

    CurlHandles h;
    h.multi = curl_multi_init();
    h.easy = curl_easy_init();
    if (!h.multi || !h.easy || !configure(h, t, settings, token, url, user_agent)) {
        return failed(HttpFailure::Transport);
    }
    if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return failed(HttpFailure::Transport);
    h.added = true;
    // Ends before the handles go; libcurl lets another thread wake a multi handle's poll.
    const CancelFlag::WakeOnRaise wake(cancel, [multi = h.multi] { curl_multi_wakeup(multi); });

    CURLcode code = CURLE_OK;
    SteadyTime now = start;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(h.multi, &running) != CURLM_OK) return failed(HttpFailure::Transport);
        now = steady_clock::now();
        if (t.failure) return failed(*t.failure);
        if (t.finished_at_headers) return HttpAttempt{HttpResponse{*t.final_status, {}}, std::nullopt, {}};

        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(h.multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy) {
                done = true;
                code = message->data.result;
            }
        }
        if (done) break;

        if (t.cancelled()) return failed(HttpFailure::Cancelled);
        const auto check = check_transfer_limits(t.marks, settings.limits, now);
        if (check.fired) return limit_reached(*check.in_force, check.expires);
        if (curl_multi_poll(h.multi, nullptr, 0, poll_wait_ms(now, check.expires), nullptr) != CURLM_OK) {
            return failed(HttpFailure::Transport);
        }
    }

    // Only a catalog request runs to the end of its body.
    if (code != CURLE_OK || !t.final_status) return failed(HttpFailure::Transport);
    if (t.cancelled()) return failed(HttpFailure::Cancelled);
    const SteadyTime deadline = start + settings.limits.catalog_deadline;
    if (now >= deadline) return limit_reached(TransferLimit::CatalogDeadline, deadline);
    return HttpAttempt{HttpResponse{*t.final_status, std::move(t.received)}, std::nullopt, {}};
}

std::optional<HttpResponse> http_request(const HttpClientSettings& settings, HttpRequestKind kind,
                                         const std::optional<std::string_view>& token,
                                         std::string_view body, const CancelFlag* cancel) {
    auto attempt = attempt_http_request(settings, kind, token, body, cancel);
    if (!attempt.outcome) return std::nullopt;
    return std::move(*attempt.outcome);
}

}  // namespace quorvalen
