// Reads of another process's /proc entries through reader threads, against a live process whose
// memory-map lock is taken all the time.
#include "platform/proc_readers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes/map_lock_holders.hpp"
#include "support/file_descriptor.hpp"

namespace quorvalen {
namespace {

using namespace std::chrono_literals;

// A read that outlasts its wait goes on alone: its caller is back at once, the process is refused
// further reads while it is out, and once it returned the process reads again.
TEST(ProcReaders, AReadStillOutWhenItsWaitEndsHoldsNeitherItsCallerNorLaterReadsOfOtherProcesses) {
    const testing::MapLockHolder holder;
    ASSERT_GT(holder.pid(), 0);
    const FileDescriptor folder(
        ::open(("/proc/" + std::to_string(holder.pid())).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    const FileDescriptor own(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto id = static_cast<std::uint32_t>(holder.pid());

    const ProcReaders readers;
    // 4 MiB of environment, a page at a time, each under the held lock.
    const auto held = readers.read_entry(folder.get(), id, "environ", std::size_t{4} << 20, 1ms);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), ProcReadGap::TimedOut);
    EXPECT_TRUE(readers.outstanding(id));
    const auto again = readers.read_entry(folder.get(), id, "cmdline", 4096, 10s);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ProcReadGap::Outstanding);

    // Another process reads meanwhile, on another reader.
    const auto others = readers.read_entry(own.get(), 1, "cmdline", 4096, 10s);
    ASSERT_TRUE(others);
    EXPECT_FALSE(others->empty());

    const auto until = std::chrono::steady_clock::now() + 60s;
    while (readers.outstanding(id) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(readers.outstanding(id)) << "the read did not return within a minute";
    EXPECT_TRUE(readers.read_link(folder.get(), id, "exe", 10s));
}

}  // namespace
}  // namespace quorvalen
