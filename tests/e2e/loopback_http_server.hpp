#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quorvalen::e2e {

// A plain HTTP server on 127.0.0.1 that answers fixed pages, one connection at a time. The first
// request for the gate path is held until release_gate(); later ones are held until the server
// stops.
class LoopbackHttpServer {
public:
    struct Page {
        std::string content_type;
        std::string body;
    };

    LoopbackHttpServer(std::map<std::string, Page> pages, std::string gate_path);
    ~LoopbackHttpServer();

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void release_gate();

private:
    void serve();
    void answer(int connection);

    std::map<std::string, Page> pages_;
    std::string gate_path_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable gate_opened_;
    bool gate_open_ = false;
    bool gate_used_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvalen::e2e
