#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

    for (int round = 0; round < 2; ++round) {
        auto second = claim_single_instance(folder, SecondLaunch{{"--x", "ü y"}, "/some/where"});
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->server);
    }
    std::lock_guard lock(received.mutex);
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
    auto claim = claim_single_instance(folder, {});
    ASSERT_TRUE(claim) << claim.error();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    // A link in place of the folder could point anywhere.
    const auto target = dir.path() / "elsewhere";
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(target, dir.path() / "linked");
    EXPECT_FALSE(claim_single_instance(dir.path() / "linked", {}));
    // A file in the way.
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(claim_single_instance(dir.path() / "file", {}));
}

TEST(SingleInstance, ATooLongSocketPathIsAnError) {
    TempDir dir;
    const auto folder = dir.path() / std::string(120, 'a');
    auto claim = claim_single_instance(folder, {});
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("too long"), std::string::npos);
}

}  // namespace
}  // namespace quorvalen
