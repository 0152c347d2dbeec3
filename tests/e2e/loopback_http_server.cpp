#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/loopback_socket.hpp"

namespace quorvalen::e2e {

LoopbackHttpServer::LoopbackHttpServer(std::map<std::string, Page> pages, std::string gate_path)
    : pages_(std::move(pages)), gate_path_(std::move(gate_path)) {
    std::uint16_t port = 0;
    listener_ = testing::bind_loopback(port);
    if (listener_ < 0) return;
    port_ = port;
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        gate_open_ = true;
    }
    gate_opened_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

void LoopbackHttpServer::release_gate() {
    {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
    }
    gate_opened_.notify_all();
}

void LoopbackHttpServer::serve() {
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd entry{listener_, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        close(connection);
    }
}

void LoopbackHttpServer::answer(int connection) {
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd entry{connection, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0) return;
        const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        request.append(chunk, static_cast<std::size_t>(got));
    }
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    const std::string path = request.substr(first_space + 1, second_space - first_space - 1);

    if (path == gate_path_) {
        std::unique_lock lock(mutex_);
        const bool first = !gate_used_;
        gate_used_ = true;
        gate_opened_.wait(lock, [this, first] { return first ? gate_open_ : stopping_; });
    }
    std::string status = "200 OK";
    Page page{"text/plain", "open"};
    if (path != gate_path_) {
        const auto found = pages_.find(path);
        if (found == pages_.end()) {
            status = "404 Not Found";
            page = Page{"text/plain", "not found"};
        } else {
            page = found->second;
        }
    }
    const std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + page.content_type +
                                 "\r\nContent-Length: " + std::to_string(page.body.size()) +
                                 "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + page.body;
    std::size_t sent = 0;
    while (sent < response.size()) {
        const ssize_t wrote = send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sent += static_cast<std::size_t>(wrote);
    }
}

}  // namespace quorvalen::e2e
