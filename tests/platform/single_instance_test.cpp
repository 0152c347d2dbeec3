/*
 * Claims an instance folder under a fresh temporary directory and checks which side the claim ends
 * up on: a returned server for the running instance, no server after a hand-over, or an error.
 * Launches handed over reach Received through the handler given to start, and its mutex guards
 * them. Some tests play the other party by hand, with a bare socket, a held lock file or a forked
 * child running as another user. Those children report back only through exit codes and a pipe.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <cstring>
#include <mutex>

#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Collects the hand-overs the server passes on.
struct Received {
    std::mutex mutex;
    std::vector<SecondLaunch> launches;

    SingleInstanceServer::Handler handler() {
        return [this](SecondLaunch launch) {
            std::lock_guard lock(mutex);
            launches.push_back(std::move(launch));
        };
    }
};

TEST(SingleInstance, TheSecondClaimHandsOverToTheFirst) {
    TempDir dir;
    const auto folder = dir.path() / "runtime" / "example.quorvalen.app";
    auto first = claim_single_instance(folder, {});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->server);
    Received received;
    ASSERT_TRUE(first->server->start(received.handler()));

    // Two rounds show that the server goes on taking launches after its first one, and that a
    // claim which handed over leaves the lock and socket usable.
    for (int round = 0; round < 2; ++round) {
        auto second = claim_single_instance(folder, SecondLaunch{{"--x", "ü y"}, "/some/where"});
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->server);
    }
    std::lock_guard lock(received.mutex);
    // Nothing waits here, so the test relies on a claim returning only after the handler has
    // stored its launch.
    ASSERT_EQ(received.launches.size(), 2U);
    EXPECT_EQ(received.launches[0].args, (std::vector<std::string>{"--x", "ü y"}));
    EXPECT_EQ(received.launches[0].cwd, "/some/where");

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
}

TEST(SingleInstance, AfterTheFirstEndsTheNextClaimRunsAgain) {
    TempDir dir;
    const auto folder = dir.path() / "instance";
    {
        // The inner scope destroys the claim and its server, which must release the folder within
        // the same process for the next claim to win.
        auto first = claim_single_instance(folder, {});
        ASSERT_TRUE(first && first->server);
    }
    auto again = claim_single_instance(folder, {});
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->server);
}

TEST(SingleInstance, AStaleSocketOfACrashedInstanceDoesNotBlock) {
    TempDir dir;
    const auto folder = dir.path() / "instance";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ::chmod(folder.c_str(), 0700);
    // A bound socket nobody listens on, as a killed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = (folder / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Binding creates the socket file, and closing the descriptor does not remove it. Without a
    // listen call, a later connect to that path is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    auto claim = claim_single_instance(folder, {}, 200ms);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_TRUE(claim->server);
}

TEST(SingleInstance, AHolderThatNeverAnswersIsReportedNotWaitedForForever) {
    TempDir dir;
    const auto folder = dir.path() / "instance";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ::chmod(folder.c_str(), 0700);
    // flock conflicts between separate opens of a file even within one process, so this descriptor
    // keeps the claim below from getting the lock. There is no socket in the folder, so nothing
    // can answer either.
    const int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto claim = claim_single_instance(folder, {}, 100ms);
    ::close(lock);
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("does not answer"), std::string::npos) << claim.error();
}

TEST(SingleInstance, AnOpenFolderIsMadePrivateAndAForeignOneRefused) {
    TempDir dir;
    const auto folder = dir.path() / "open";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ::chmod(folder.c_str(), 0777);
    // The folder already exists with mode 0777; the claim succeeds and tightens it to 0700 instead
    // of refusing it.
    auto claim = claim_single_instance(folder, {});
    ASSERT_TRUE(claim) << claim.error();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    // A link in place of the folder could point anywhere.
    const auto target = dir.path() / "elsewhere";
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(target, dir.path() / "linked");
    // The link leads to a real folder of the same user, so following it would have succeeded; the
    // refusal is for the link itself.
    EXPECT_FALSE(claim_single_instance(dir.path() / "linked", {}));
    // A file in the way.
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(claim_single_instance(dir.path() / "file", {}));
}

constexpr uid_t kNobody = 65534;

// In a forked child: gives up root for user nobody for good. Raw system calls, since the child of
// a process with threads may only make async-signal-safe calls.
bool become_nobody() {
    // The order matters: groups and group id go first, because once the user id is given up the
    // process may no longer change them. Setting the real, effective and saved ids together leaves
    // no way back to root. The first failure ends the chain and gives false.
    return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) == 0 &&
           ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) == 0;
}

// The path and its closing null, hence the + 1, must fit into sun_path, which holds 108 bytes on
// Linux.
sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
    return address;
}

// Blocks until the child ends. A child killed by a signal gives 128 plus its number, so one
// stopped by its alarm (SIGALRM, 14) gives 142, clear of the small codes the children exit with;
// -1 means the wait itself failed.
int exit_code_of(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SingleInstance, TheRunningInstanceTakesNoLaunchFromAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "a peer of another user needs root to make";
    TempDir dir;
    const auto folder = dir.path() / "instance";
    auto first = claim_single_instance(folder, {});
    ASSERT_TRUE(first && first->server);
    Received received;
    ASSERT_TRUE(first->server->start(received.handler()));
    // Even with the folders opened to everyone, the other user is turned away at the socket.
    for (const auto& opened : {dir.path(), folder}) ::chmod(opened.c_str(), 0711);
    ::chmod((folder / "instance.sock").c_str(), 0777);
    // Built before the fork, since making a path string allocates memory, which the child must not
    // do.
    const auto address = address_of(folder / "instance.sock");

    const pid_t stranger = ::fork();
    ASSERT_GE(stranger, 0);
    // The child leaves through _exit on every path, so it never runs the parent's destructors,
    // which would remove the temporary directory, nor the rest of the test run.
    if (stranger == 0) {
        ::alarm(10);
        if (!become_nobody()) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        constexpr char kLaunch[] = R"({"args":["--from-another-user"],"cwd":"/"})";
        // The instance may have closed the connection already.
        (void)!::send(fd, kLaunch, sizeof kLaunch - 1, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Only a byte received counts as an acknowledgement. An end of stream (0) and a reset
        // connection (-1) both mean the launch was turned away and give exit code 0.
        char answer = 0;
        ::_exit(::read(fd, &answer, 1) == 1 ? 1 : 0);
    }
    EXPECT_EQ(exit_code_of(stranger), 0) << "1: acknowledged; 2: could not become nobody; 3: could not connect";
    {
        // The lock must be released before the next claim, whose hand-over makes the handler take
        // the same mutex.
        std::lock_guard lock(received.mutex);
        EXPECT_TRUE(received.launches.empty());
    }

    // The instance still serves its own user.
    auto second = claim_single_instance(folder, SecondLaunch{{"--mine"}, "/"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->server);
    std::lock_guard lock(received.mutex);
    // Exactly one launch also shows that the stranger's did not arrive late.
    ASSERT_EQ(received.launches.size(), 1U);
    EXPECT_EQ(received.launches[0].args, (std::vector<std::string>{"--mine"}));
}

TEST(SingleInstance, ASecondLaunchHandsNothingToAnInstanceOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "an instance of another user needs root to make";
    TempDir dir;
    const auto folder = dir.path() / "instance";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ::chmod(folder.c_str(), 0700);
    const auto lock_path = folder / "instance.lock";
    const auto address = address_of(folder / "instance.sock");
    // The child writes one byte here once it listens, so the parent does not claim before there is
    // a socket to connect to.
    int listening[2];
    ASSERT_EQ(::pipe(listening), 0);

    // The other user's "instance": it holds the lock and listens where ours would.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::alarm(10);
        ::close(listening[0]);
        const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Bound while still root, because the folder is open to its owner alone; the lock taken
        // above stays held until the child exits.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        // A peer sees the credentials the socket had when it began to listen.
        if (!become_nobody() || ::listen(fd, 1) != 0) ::_exit(4);
        (void)!::write(listening[1], "L", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0) ::_exit(5);
        // A read of 0 means the claimant connected and closed without sending a byte. Data, or a
        // failed read, gives 1.
        char bytes[64];
        ::_exit(::read(peer, bytes, sizeof bytes) == 0 ? 0 : 1);
    }
    ::close(listening[1]);
    char ready = 0;
    // With the parent's write end closed, a child that fails early makes this read return 0
    // instead of blocking. The exit code is collected in the message only on failure, so the child
    // is still there to be waited for below.
    ASSERT_EQ(::read(listening[0], &ready, 1), 1) << "the other user's instance did not start: "
                                                  << exit_code_of(other);
    ::close(listening[0]);

    auto claim = claim_single_instance(folder, SecondLaunch{{"--secret"}, "/home/user"}, 2s);
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error(), "The running instance did not take over this launch.");
    EXPECT_EQ(exit_code_of(other), 0) << "1: the other user received the launch";
}

TEST(SingleInstance, ATooLongSocketPathIsAnError) {
    TempDir dir;
    // 120 characters exceed the 108 bytes of a socket address wherever the temporary directory
    // lies, yet are valid as a folder name, so the socket path is what fails.
    const auto folder = dir.path() / std::string(120, 'a');
    auto claim = claim_single_instance(folder, {});
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("too long"), std::string::npos);
}

}  // namespace
}  // namespace quorvalen
