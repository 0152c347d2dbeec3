#include "service_road.hpp"

#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "config/deployment_settings.hpp"

namespace quorvalen::e2e {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNextStepPath = "/road/next-step";
constexpr std::string_view kStepReplyPath = "/road/step-reply";
constexpr std::string_view kReportPath = "/road/report";
// How long a request for the next step waits for one before the page asks again.
constexpr auto kStepPoll = std::chrono::milliseconds(500);

// The driven page. The page API is injected at document start, so the script finds it.
constexpr std::string_view kDrivenPage = R"HTML(<!doctype html>
<meta charset="utf-8"><title>Quorvalen</title><p>service road</p>
<script>
(() => {
  const shell = window.QuorvalenShell;
  const post = (path, value) => fetch(path, {method: 'POST', cache: 'no-store',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify(value)});
  // Names this load of the page: a step goes only to the page that loaded last, never to the
  // last ask of one that is already gone.
  const page = String(Math.random()).slice(2) + '-' + Date.now();
  const report = (kind, value) => post('/road/report',
      {kind: String(kind), value: value === undefined ? null : value, href: location.href, page}).catch(() => {});
  const describe = (e) => (e && typeof e.message === 'string' && e.message) ? e.message : String(e);
  const AsyncFunction = (async () => {}).constructor;
  report('loaded', location.href);
  (async () => {
    for (;;) {
      let step = null;
      try {
        const response = await fetch('/road/next-step?page=' + page, {cache: 'no-store'});
        if (response.status === 200) step = await response.json();
      } catch (e) {
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      if (!step) continue;
      let reply;
      try {
        const value = await new AsyncFunction('shell', 'report', step.js)(shell, report);
        reply = {step: step.id, ok: true, value: value === undefined ? null : value};
      } catch (e) {
        reply = {step: step.id, ok: false, error: describe(e)};
      }
      await post('/road/step-reply', reply).catch(() => {});
    }
  })();
})();
</script>
)HTML";

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
}

std::string response(int status, std::string_view body, std::string_view content_type) {
    std::string headers = "Cache-Control: no-store\r\n";
    if (!content_type.empty()) headers += "Content-Type: " + std::string(content_type) + "\r\n";
    return testing::http_response(status, body, headers);
}

}  // namespace

std::vector<std::string> deployment_hosts() {
    namespace d = deployment;
    std::vector<std::string> hosts;
    for (const auto host : {d::host_main_entry, d::host_main_app, d::host_main_app_regional, d::host_main_cdn_regional,
                            d::host_main_cdn, d::host_regional_app, d::host_regional_cdn, d::host_regional_health,
                            d::host_main_download, d::host_main_voice, d::host_main_voice_regional,
                            d::host_update_download}) {
        if (std::ranges::find(hosts, host) == hosts.end()) hosts.emplace_back(host);
    }
    return hosts;
}

std::optional<RoadRequest> parse_road_request(const std::string& raw) {
    const auto head_end = raw.find("\r\n\r\n");
    const auto line_end = raw.find("\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    const std::string line = raw.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    RoadRequest request;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    std::size_t at = line_end + 2;
    while (at < head_end) {
        const auto end = raw.find("\r\n", at);
        const std::string header = raw.substr(at, end - at);
        at = end + 2;
        const auto colon = header.find(':');
        if (colon == std::string::npos) return std::nullopt;
        request.headers[lower(header.substr(0, colon))] = trim(std::string_view(header).substr(colon + 1));
    }
    const auto host = request.headers.find("host");
    if (host != request.headers.end()) {
        request.host = lower(host->second);
        if (const auto colon = request.host.rfind(':'); colon != std::string::npos) request.host.resize(colon);
    }
    request.body = raw.substr(head_end + 4);
    return request;
}

ServiceRoad::ServiceRoad() : identity_(authority_.issue_server_certificate(deployment_hosts())) {
    server_ = std::make_unique<testing::TlsTestServer>(identity_,
                                                       [this](testing::TestConnection& connection) { serve(connection); });
    std::map<std::string, std::uint16_t> targets;
    for (const auto& host : deployment_hosts()) targets[host + ":443"] = server_->port();
    relay_ = std::make_unique<ConnectRelay>(std::move(targets));
}

ServiceRoad::~ServiceRoad() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    relay_.reset();
    server_->stop();
}

bool ServiceRoad::ready() const { return server_->port() > 0 && relay_->port() > 0; }

std::filesystem::path ServiceRoad::write_settings(const std::filesystem::path& home, const std::string& page_script) const {
    const auto ca_file = home / "road-ca.pem";
    authority_.write_certificate(ca_file);
    const auto certificate_file = home / "road-certificate.pem";
    std::ofstream(certificate_file) << identity_.certificate_pem;
    Json settings{{"connectTo", Json::object()},
                  {"caFile", ca_file.string()},
                  {"webViewProxy", relay_->url()},
                  {"webViewCertificates", Json::object()}};
    for (const auto& host : deployment_hosts()) {
        settings["connectTo"][host] = server_->port();
        settings["webViewCertificates"][host] = certificate_file.string();
    }
    if (!page_script.empty()) settings["pageScript"] = page_script;
    const auto path = home / "test-settings.json";
    std::ofstream(path) << settings.dump();
    return path;
}

void ServiceRoad::answer(std::string method, std::string path, int status, std::string body, std::string content_type) {
    std::lock_guard lock(mutex_);
    answers_[{std::move(method), std::move(path)}] = Answer{status, std::move(body), std::move(content_type)};
}

void ServiceRoad::queue(std::string javascript) {
    {
        std::lock_guard lock(mutex_);
        steps_.push_back(Json{{"id", next_step_++}, {"js", std::move(javascript)}});
    }
    changed_.notify_all();
}

StepReply ServiceRoad::step(const std::string& javascript) {
    return run(javascript).value_or(StepReply{false, {}, "the page did not answer: " + javascript});
}

std::optional<StepReply> ServiceRoad::run(std::string javascript, std::chrono::milliseconds limit) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_step_;
    }
    queue(std::move(javascript));
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return stopping_ || replies_.contains(id); }) || stopping_) {
        return std::nullopt;
    }
    return replies_.at(id);
}

std::optional<Json> ServiceRoad::wait_for_report(const std::string& kind, const std::function<bool(const Json&)>& wanted,
                                                 std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    std::size_t at = report_cursor_;
    while (true) {
        for (; at < reports_.size(); ++at) {
            if (reports_[at]["kind"] == kind && wanted(reports_[at]["value"])) {
                report_cursor_ = at + 1;
                return reports_[at]["value"];
            }
        }
        if (stopping_ || !changed_.wait_until(lock, deadline, [&] { return stopping_ || at < reports_.size(); })) {
            return std::nullopt;
        }
    }
}

std::optional<Json> ServiceRoad::wait_for_report(const std::string& kind, std::chrono::milliseconds limit) {
    return wait_for_report(kind, [](const Json&) { return true; }, limit);
}

std::vector<Json> ServiceRoad::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<RoadRequest> ServiceRoad::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::optional<RoadRequest> ServiceRoad::wait_for_request(const std::function<bool(const RoadRequest&)>& wanted,
                                                         std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    std::size_t at = 0;
    while (true) {
        for (; at < requests_.size(); ++at) {
            if (wanted(requests_[at])) return requests_[at];
        }
        if (stopping_ || !changed_.wait_until(lock, deadline, [&] { return stopping_ || at < requests_.size(); })) {
            return std::nullopt;
        }
    }
}

void ServiceRoad::serve(testing::TestConnection& connection) {
    while (const auto raw = connection.read_request()) {
        const auto request = parse_road_request(*raw);
        const std::string bytes = request ? respond(*request) : response(400, "bad request", "text/plain");
        if (!connection.send(bytes)) return;
    }
}

std::string ServiceRoad::respond(const RoadRequest& request) {
    const std::string path = request.path();
    if (request.method == "GET" && path == kNextStepPath) {
        const auto mark = request.target.find("?page=");
        const std::string page = mark == std::string::npos ? std::string() : request.target.substr(mark + 6);
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return !steps_.empty() && !page.empty() && page == loaded_page_; };
        if (!changed_.wait_for(lock, kStepPoll, [&] { return stopping_ || ready(); }) || stopping_) {
            return response(204, {}, {});
        }
        const Json step = std::move(steps_.front());
        steps_.pop_front();
        return response(200, step.dump(), "application/json");
    }
    if (request.method == "POST" && (path == kStepReplyPath || path == kReportPath)) {
        const auto value = Json::parse(request.body, nullptr, false);
        if (!value.is_object()) return response(400, "not a JSON object", "text/plain");
        {
            std::lock_guard lock(mutex_);
            if (path == kReportPath) {
                if (value.value("kind", std::string()) == "loaded") loaded_page_ = value.value("page", std::string());
                reports_.push_back(value);
            } else if (value.contains("step") && value["step"].is_number_unsigned()) {
                StepReply reply;
                reply.ok = value.value("ok", false);
                reply.value = value.contains("value") ? value["value"] : Json();
                reply.error = value.value("error", std::string());
                replies_[value["step"].get<std::uint64_t>()] = std::move(reply);
            }
        }
        changed_.notify_all();
        return response(204, {}, {});
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    if (const auto found = answers_.find({request.method, path}); found != answers_.end()) {
        return response(found->second.status, found->second.body, found->second.content_type);
    }
    if (request.method == "GET" && path == "/") return response(200, kDrivenPage, "text/html; charset=utf-8");
    return response(404, "not found", "text/plain");
}

NetworkIsolation enter_private_network() {
    if (geteuid() != 0) return NetworkIsolation::NotRoot;
    // The launcher made the namespaces already when the test is the first process.
    if (getpid() != 1 && unshare(CLONE_NEWNET) != 0) return NetworkIsolation::Failed;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NetworkIsolation::Failed;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up ? NetworkIsolation::Private : NetworkIsolation::Failed;
}

}  // namespace quorvalen::e2e
