#pragma once
// A process that the live process table takes for Wine's and whose memory-map lock is taken all
// the time (the map lock holder), with a command line that asks for a walk and 4 MiB of
// environment, so that a listing reads its environ. It ends with its owner, with the process that
// started it if that is killed, and by itself after a bounded time whatever happens.
#include <string>
#include <vector>

#include "fakes/ready_children.hpp"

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
        pid_ = start_ready_child(QUORVALEN_TEST_MAP_LOCK_HOLDER, argv, envp, rlim_t{64} << 20);
    }
    MapLockHolder(const MapLockHolder&) = delete;
    MapLockHolder& operator=(const MapLockHolder&) = delete;
    ~MapLockHolder() { end_child(pid_); }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace quorvalen::testing
