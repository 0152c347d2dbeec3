#pragma once
// The game activity service on a bench: an HTTPS client that fails at once, and the workers'
// threads in this process with what each has cost so far.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/http_client.hpp"

namespace quorvalen::bench {

class FailingHttpClient final : public HttpClient {
public:
    std::optional<HttpResponse> request(HttpRequestKind, const std::optional<std::string_view>&, std::string_view,
                                        const CancelFlag*) override {
        return std::nullopt;
    }
};

struct ThreadCost {
    std::uint64_t cpu_ns = 0;
    std::uint64_t voluntary_switches = 0;
};

inline std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The workers' kernel thread folders by OS name ("ga-detector", ...).
inline std::map<std::string, std::filesystem::path> worker_tasks() {
    std::map<std::string, std::filesystem::path> tasks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        auto name = read_whole_file(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.starts_with("ga-")) tasks[name] = task.path();
    }
    return tasks;
}

inline ThreadCost cost_of(const std::filesystem::path& task) {
    ThreadCost cost;
    std::istringstream schedstat(read_whole_file(task / "schedstat"));
    schedstat >> cost.cpu_ns;
    std::istringstream status(read_whole_file(task / "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) cost.voluntary_switches = std::stoull(line.substr(24));
    }
    return cost;
}

}  // namespace quorvalen::bench
