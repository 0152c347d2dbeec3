#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connect_relay.hpp"
#include "fakes/test_certificates.hpp"
#include "fakes/tls_test_server.hpp"
#include "support/strict_json.hpp"

namespace quorvalen::e2e {

// One request the road's server received.
struct RoadRequest {
    std::string method;
    std::string host;    // from the Host header, without a port
    std::string target;  // path and query, as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string path() const { return target.substr(0, target.find('?')); }
};

// What the page answered to one step.
struct StepReply {
    bool ok = false;
    Json value;         // the step's return value when ok
    std::string error;  // the rejection's message (or the thrown value as text) otherwise
};

// Every service host of the deployment on one loopback HTTPS server, so that a test build of the
// program runs its real start: the update check finds nothing it can use, the route probe reaches
// both application hosts, and the main window opens the regional application. Every byte stays
// on the machine.
//
// The server's certificate names every deployment host and is signed by a CA made at test time.
// The program's own requests reach the server through `connectTo` and trust the CA (`caFile`);
// the web views reach it through a CONNECT relay (`webViewProxy`) and accept its certificate
// (`webViewCertificates`).
//
// GET "/" (any query) on any host answers the driven page: it reports "loaded" with its address,
// then asks the server for steps and runs each as the body of an async JavaScript function of
// (shell, report), where `shell` is window.QuorvalenShell and `report(kind, value)` posts a report
// the test can wait for. A step's return value or rejection comes back as its StepReply. The page
// keeps asking after reloads and navigations to other deployment hosts; a step that navigates
// should leave by a timer (its reply then still comes back), and the next step waits for the new
// page's "loaded" report. Other requests answer what answer() set, else 404; every request but the
// page's own step traffic is recorded.
class ServiceRoad {
public:
    ServiceRoad();
    ~ServiceRoad();
    ServiceRoad(const ServiceRoad&) = delete;
    ServiceRoad& operator=(const ServiceRoad&) = delete;

    bool ready() const;
    std::uint16_t port() const { return server_->port(); }

    // Writes the test settings (and the certificate files they name) below `home`; their path.
    // `page_script`, when given, becomes the settings' pageScript.
    std::filesystem::path write_settings(const std::filesystem::path& home, const std::string& page_script = {}) const;

    // From now on `method` `path` (without query, on any host) is answered with this status and body.
    void answer(std::string method, std::string path, int status, std::string body = {},
                std::string content_type = "application/json");

    // Queues a step for the page; run() waits for its reply, or nothing by the end of `limit`.
    void queue(std::string javascript);
    std::optional<StepReply> run(std::string javascript, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The same within 30 s; no reply comes back as a failed one that says so.
    StepReply step(const std::string& javascript);

    // The next report of `kind` after the last one a wait returned for which `wanted` holds (its
    // value), or nothing by the end of `limit`.
    std::optional<Json> wait_for_report(const std::string& kind, const std::function<bool(const Json&)>& wanted,
                                         std::chrono::milliseconds limit);
    std::optional<Json> wait_for_report(const std::string& kind, std::chrono::milliseconds limit);
    // Every report so far, each {"kind", "value", "href"}.
    std::vector<Json> reports() const;

    std::vector<RoadRequest> requests() const;
    // The first recorded request for which `wanted` holds, waiting up to `limit` for it.
    std::optional<RoadRequest> wait_for_request(const std::function<bool(const RoadRequest&)>& wanted,
                                                std::chrono::milliseconds limit);

private:
    struct Answer {
        int status = 404;
        std::string body;
        std::string content_type;
    };
    void serve(testing::TestConnection& connection);
    std::string respond(const RoadRequest& request);

    testing::TestCertificateAuthority authority_;
    testing::TestCertificateAuthority::Issued identity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Answer> answers_;
    std::deque<Json> steps_;
    std::uint64_t next_step_ = 1;
    std::string loaded_page_;  // the page load that reported last; only it is given steps
    std::map<std::uint64_t, StepReply> replies_;
    std::vector<Json> reports_;
    std::size_t report_cursor_ = 0;
    std::vector<RoadRequest> requests_;
    std::unique_ptr<testing::TlsTestServer> server_;
    std::unique_ptr<ConnectRelay> relay_;
};

// Every host name of the deployment.
std::vector<std::string> deployment_hosts();

// Parses one request as TestConnection::read_request gives it; nothing when it is malformed.
std::optional<RoadRequest> parse_road_request(const std::string& raw);

// When the test runs as root: a network of its own with only loopback up, so a request the test
// settings forgot fails instead of leaving the machine. Under tests/e2e/private_machine.sh
// (quorvalen_add_test's LAUNCHER; the test is then the first process of its own process table)
// it brings loopback up; otherwise it moves the test process into a new network namespace. Call
// it before anything opens a socket or starts a thread (SetUpTestSuite); the display, the servers
// and the program then all live in that namespace.
enum class NetworkIsolation { NotRoot, Private, Failed };
NetworkIsolation enter_private_network();

}  // namespace quorvalen::e2e
