#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// A hand-over is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxMessageBytes = 256 * 1024;
constexpr char kAcknowledgement = '1';
// How long either side waits for the other to speak once connected.
constexpr int kConversationTimeoutMs = 10000;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The folder holds the lock and the socket; only its owner may reach into it.
Status ensure_private_folder(const std::filesystem::path& folder) {
    if (auto created = create_folders(folder); !created) return created;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(last_system_error_text());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return fail(folder_of_another_user_text(folder));
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail(last_system_error_text());
    return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return fail("The single-instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

bool wait_ready(int fd, short events, Clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!wait_ready(fd, POLLOUT, deadline)) return false;
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads until the peer closes its side; nothing when it is too slow or says too much.
std::optional<std::string> read_to_end(int fd, Clock::time_point deadline, std::size_t limit) {
    std::string text;
    char chunk[4096];
    while (true) {
        if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0) return text;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > limit) return std::nullopt;
    }
}

std::string encode(const SecondLaunch& launch) {
    return Json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SecondLaunch> decode(std::string_view text) {
    const Json value = Json::parse(text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto args = value.find("args");
    const auto cwd = value.find("cwd");
    if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string()) return std::nullopt;
    SecondLaunch launch;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        launch.args.push_back(arg.get<std::string>());
    }
    launch.cwd = cwd->get<std::string>();
    return launch;
}

enum class HandOver { Done, NoServer, Failed };

HandOver hand_over(const sockaddr_un& address, const SecondLaunch& self) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return HandOver::Failed;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return HandOver::NoServer;
    }
    // Only an instance of this user may receive our arguments.
    if (!peer_is_this_user(fd.get())) return HandOver::Failed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConversationTimeoutMs);
    if (!write_all(fd.get(), encode(self), deadline)) return HandOver::Failed;
    ::shutdown(fd.get(), SHUT_WR);
    const auto answer = read_to_end(fd.get(), deadline, 16);
    return answer && *answer == std::string(1, kAcknowledgement) ? HandOver::Done : HandOver::Failed;
}

// The listening socket's descriptor, owned by the caller.
Result<int> listen_on(const std::filesystem::path& path, const sockaddr_un& address) {
    // Whatever lies at the path belongs to an instance that no longer holds the lock.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_system_error_text());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(last_system_error_text());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 8) != 0) {
        return fail(last_system_error_text());
    }
    return fd.release();
}

}  // namespace

SingleInstanceServer::SingleInstanceServer(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}

SingleInstanceServer::~SingleInstanceServer() {
    stop();
    ::close(listen_fd_);
    ::close(lock_fd_);
}

Status SingleInstanceServer::start(Handler handler) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) return fail(last_system_error_text());
    handler_ = std::move(handler);
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
    return {};
}

void SingleInstanceServer::stop() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
    wake_fd_ = -1;
}

void SingleInstanceServer::serve() {
    while (true) {
        pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents != 0) return;
        if ((entries[0].revents & POLLIN) == 0) continue;
        Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.get() < 0 || !peer_is_this_user(peer.get())) continue;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kConversationTimeoutMs);
        const auto text = read_to_end(peer.get(), deadline, kMaxMessageBytes);
        if (!text) continue;
        auto launch = decode(*text);
        if (!launch) continue;
        handler_(std::move(*launch));
        write_all(peer.get(), std::string(1, kAcknowledgement), deadline);
    }
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& folder, const SecondLaunch& self,
                                            std::chrono::milliseconds patience) {
    if (auto made = ensure_private_folder(folder); !made) return fail(made.error());
    const auto socket_path = folder / kSocketName;
    auto address = socket_address(socket_path);
    if (!address) return fail(address.error());

    const auto deadline = Clock::now() + patience;
    while (true) {
        Fd lock(::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock.get() < 0) return fail(last_system_error_text());
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_on(socket_path, *address);
            if (!listener) return fail(listener.error());
            InstanceClaim claim;
            claim.server = std::make_unique<SingleInstanceServer>(lock.release(), *listener);
            return claim;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(last_system_error_text());
        // Another instance holds the lock; between its lock and its listen there is no socket yet,
        // and it may be on its way out: try again until the patience runs out.
        switch (hand_over(*address, self)) {
            case HandOver::Done:
                return InstanceClaim{};
            case HandOver::Failed:
                return fail("The running instance did not take over this launch.");
            case HandOver::NoServer:
                break;
        }
        if (Clock::now() >= deadline) return fail("The running instance does not answer on " + socket_path.string() + ".");
        std::this_thread::sleep_for(50ms);
    }
}

SecondLaunch current_launch(int argc, char** argv) {
    SecondLaunch launch;
    for (int i = 1; i < argc; ++i) launch.args.emplace_back(argv[i]);
    std::error_code error;
    launch.cwd = std::filesystem::current_path(error).string();
    return launch;
}

}  // namespace quorvalen
