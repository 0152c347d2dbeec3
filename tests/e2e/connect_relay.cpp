#include "connect_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/loopback_socket.hpp"

namespace quorvalen::e2e {
namespace {

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

ConnectRelay::ConnectRelay(std::map<std::string, std::uint16_t> targets) : targets_(std::move(targets)) {
    listener_ = testing::bind_loopback(port_);
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        port_ = 0;
        return;
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectRelay::~ConnectRelay() {
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& worker : workers_) worker.join();
    for (const int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

std::vector<std::string> ConnectRelay::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void ConnectRelay::accept_loop() {
    while (true) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) continue;
        if (entries[1].revents != 0) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, client] { relay(client); });
    }
}

void ConnectRelay::relay(int client) {
    std::string head;
    char buffer[65536];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        pollfd entries[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) <= 0 || entries[1].revents != 0) break;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    int upstream = -1;
    if (line.starts_with("CONNECT ")) {
        const std::string target = line.substr(8, line.find(' ', 8) - 8);
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(target);
        }
        if (const auto found = targets_.find(target); found != targets_.end()) upstream = connect_loopback(found->second);
    }
    if (upstream < 0 || head.size() != head.find("\r\n\r\n") + 4) {
        send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        if (upstream >= 0) ::close(upstream);
        ::close(client);
        return;
    }
    send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    bool open = true;
    while (open) {
        pollfd entries[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(entries, 3, -1) <= 0 || entries[2].revents != 0) break;
        for (int side = 0; side < 2 && open; ++side) {
            if (entries[side].revents == 0) continue;
            const ssize_t n = ::recv(entries[side].fd, buffer, sizeof buffer, 0);
            open = n > 0 && send_all(entries[1 - side].fd, std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    ::close(upstream);
    ::close(client);
}

}  // namespace quorvalen::e2e
