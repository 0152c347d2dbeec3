#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/second_launch.hpp"
#include "support/result.hpp"

namespace quorvalen {

// The running instance's side: it holds the lock file and answers second launches on the socket.
class SingleInstanceServer {
public:
    using Handler = std::function<void(SecondLaunch)>;

    SingleInstanceServer(int lock_fd, int listen_fd);
    ~SingleInstanceServer();
    SingleInstanceServer(const SingleInstanceServer&) = delete;
    SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

    // Serves hand-overs on a thread of its own; the handler runs on that thread.
    Status start(Handler handler);
    // Stops serving; the lock is held until destruction.
    void stop();

private:
    void serve();

    int lock_fd_;
    int listen_fd_;
    int wake_fd_ = -1;
    Handler handler_;
    std::thread thread_;
};

struct InstanceClaim {
    // Set when this process is the running instance; empty after a hand-over.
    std::unique_ptr<SingleInstanceServer> server;
};

// Claims the single instance under `folder` (a private 0700 folder of this user): the first
// process gets the server; a later one hands `self` to the running instance and gets an empty
// claim. A socket left behind by a crashed instance is replaced: the lock, not the socket, says
// whether an instance runs.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& folder, const SecondLaunch& self,
                                            std::chrono::milliseconds patience = std::chrono::seconds(10));

// This process's arguments (without the program) and current folder.
SecondLaunch current_launch(int argc, char** argv);

}  // namespace quorvalen
