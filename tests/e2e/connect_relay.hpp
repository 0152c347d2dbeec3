#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvalen::e2e {

// An HTTP proxy on 127.0.0.1 that answers only CONNECT, and only for the mapped "host:port"
// targets, which it relays to loopback ports; everything else gets 502. It lets a web view reach a
// service host name over HTTPS while every byte stays on the machine.
class ConnectRelay {
public:
    explicit ConnectRelay(std::map<std::string, std::uint16_t> targets);
    ~ConnectRelay();
    ConnectRelay(const ConnectRelay&) = delete;
    ConnectRelay& operator=(const ConnectRelay&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The CONNECT targets asked for, in order.
    std::vector<std::string> requested() const;

private:
    void accept_loop();
    void relay(int client);

    std::map<std::string, std::uint16_t> targets_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requested_;
    std::list<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace quorvalen::e2e
