#include "platform/proc_listing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/fake_proc.hpp"
#include "platform/gpu_presence.hpp"
#include "platform/web_engine_children.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

TEST(ProcStat, ReadsNameParentAndCpuTimeAsWell) {
    const auto stat = parse_proc_stat(
        "4711 (a (b) c) S 42 4711 4711 0 -1 4194560 97 0 0 0 1234 56 0 0 20 0 3 0 98765 1000 100\n");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->name, "a (b) c");
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->parent, 42);
    EXPECT_EQ(stat->flags, 4194560u);
    EXPECT_EQ(stat->user_ticks, 1234u);
    EXPECT_EQ(stat->system_ticks, 56u);
    EXPECT_EQ(stat->start_ticks, 98765u);
    EXPECT_FALSE(stat->exited());
    for (const char* line : {"4711 name) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 1 1",
                             "4711 (name) S one 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 1 1",
                             "4711 (name) S 1 1 1 0 -1 0 0 0 0 0 x 1 0 0 20 0 1 0 5 1 1"}) {
        EXPECT_FALSE(parse_proc_stat(line)) << line;
    }
}

TEST(ProcStat, ExitedMeansZombieOrDead) {
    for (const char state : {'Z', 'X'}) {
        ProcStat stat;
        stat.state = state;
        EXPECT_TRUE(stat.exited()) << state;
    }
}

TEST(ProcListing, ListsEveryReadableProcessWithItsId) {
    testing::TempDir dir;
    testing::FakeProc proc(dir.path());
    proc.add({.pid = 100, .comm = "quorvalen", .user_ticks = 7, .system_ticks = 3});
    proc.add({.pid = 101, .comm = "WebKitWebProces", .state = 'Z', .parent = 100});
    std::ofstream(proc.proc() / "self") << "not a process";
    std::filesystem::create_directories(proc.proc() / "102");

    auto listed = list_processes(proc.proc());
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].pid, 100);
    EXPECT_EQ(listed[0].stat.name, "quorvalen");
    EXPECT_EQ(listed[0].stat.user_ticks + listed[0].stat.system_ticks, 10u);
    EXPECT_EQ(listed[1].pid, 101);
    EXPECT_TRUE(listed[1].stat.exited());
}

TEST(WebEngineChildren, AreTheRunningWebKitChildrenOfTheParent) {
    testing::TempDir dir;
    testing::FakeProc proc(dir.path());
    proc.add({.pid = 100, .comm = "quorvalen"});
    proc.add({.pid = 101, .comm = "WebKitWebProces", .parent = 100});
    proc.add({.pid = 102, .comm = "WebKitNetworkPr", .parent = 100});
    proc.add({.pid = 103, .comm = "WebKitWebProces", .state = 'Z', .parent = 100});
    proc.add({.pid = 104, .comm = "xdg-open", .parent = 100});
    proc.add({.pid = 105, .comm = "WebKitWebProces", .parent = 200});
    std::ofstream(proc.proc() / "self") << "not a process";

    auto children = running_web_engine_children(proc.proc(), 100);
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<pid_t>{101, 102}));
    EXPECT_TRUE(running_web_engine_children(dir.path() / "missing", 100).empty());
}

TEST(GpuPresence, NeedsARenderNode) {
    testing::TempDir dir;
    EXPECT_FALSE(gpu_render_node_available(dir.path() / "missing"));
    std::ofstream(dir.path() / "card0") << "";
    EXPECT_FALSE(gpu_render_node_available(dir.path())) << "a display controller alone renders nothing";
    std::ofstream(dir.path() / "renderD128") << "";
    EXPECT_TRUE(gpu_render_node_available(dir.path()));
}

}  // namespace
}  // namespace quorvalen
