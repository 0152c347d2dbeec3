#pragma once
// A process that the live process table takes for Wine's and whose memory-map lock is taken all
// the time (the map lock holder), with a command line that asks for a walk and 4 MiB of
// environment, so that a listing reads its environ. It ends with its owner, with the process that
// started it if that is killed, and by itself after a bounded time whatever happens.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quorvalen::testing {

class MapLockHolder {
public:
    // 4 MiB in entries of 100,000 bytes, each well within the kernel's bound on one.
    static constexpr int kEnvironmentEntries = 42;
    static constexpr std::size_t kEntryBytes = 100'000;

    // Runs the holder as `argv0` for at most `lifetime_seconds`, changing the protection of
    // `mapping_mib` of memory; returns once its threads run (pid() <= 0 when it failed).
    // PR_SET_PDEATHSIG ends it with the thread that started it.
    explicit MapLockHolder(const std::string& argv0 = "C:\\Games\\Held\\Held.exe", int lifetime_seconds = 120,
                           int mapping_mib = 256) {
        // The prefix first, so that a reader finds it within its bound of the environment and walks.
        std::vector<std::string> environment{"WINEPREFIX=/nonexistent-prefix"};
        for (int i = 0; i < kEnvironmentEntries; ++i) {
            environment.push_back("HELD" + std::to_string(i) + "=" + std::string(kEntryBytes, 'x'));
        }
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string first = argv0;
        std::string lifetime = std::to_string(lifetime_seconds);
        std::string mapping = std::to_string(mapping_mib);
        std::vector<char*> argv{first.data(), lifetime.data(), mapping.data(), nullptr};
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(126);
            // The arguments and environment of a new program may take a quarter of its stack limit.
            const rlimit stack{64u << 20, 64u << 20};
            ::setrlimit(RLIMIT_STACK, &stack);
            ::dup2(ready[1], STDOUT_FILENO);
            ::execve(QUORVALEN_TEST_MAP_LOCK_HOLDER, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        char byte = 0;
        ssize_t read = 0;
        do {
            read = ::read(ready[0], &byte, 1);
        } while (read < 0 && errno == EINTR);
        ::close(ready[0]);
        if (read != 1 && pid_ > 0) stop();
    }
    MapLockHolder(const MapLockHolder&) = delete;
    MapLockHolder& operator=(const MapLockHolder&) = delete;
    ~MapLockHolder() { stop(); }

    pid_t pid() const { return pid_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
};

}  // namespace quorvalen::testing
