#pragma once
// Children that the live process table tests start: each ends with the thread that started it
// (PR_SET_PDEATHSIG), also when the test is killed, and says it is ready by one byte on its
// standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorvalen::testing {

// Runs `program` with `argv` and `envp` (both ending in nullptr), with a stack limit of
// `stack_limit` bytes when not 0 (a new program's arguments may take a quarter of it); returns
// its id once it wrote its byte, or -1 when it failed (then it is ended).
inline pid_t start_ready_child(const char* program, std::vector<char*>& argv, std::vector<char*>& envp,
                               rlim_t stack_limit = 0) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);
        if (stack_limit != 0) {
            const rlimit stack{stack_limit, stack_limit};
            ::setrlimit(RLIMIT_STACK, &stack);
        }
        ::dup2(ready[1], STDOUT_FILENO);
        ::execve(program, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t read = 0;
    do {
        read = ::read(ready[0], &byte, 1);
    } while (read < 0 && errno == EINTR);
    ::close(ready[0]);
    if (read == 1 || child < 0) return child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

// Kills and reaps the child, once.
inline void end_child(pid_t& child) {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    child = -1;
}

}  // namespace quorvalen::testing
