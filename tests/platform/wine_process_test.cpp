#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "harness/find_program.hpp"
#include "platform/proc_process_table.hpp"
#include "shell/testing/test_shell.hpp"

extern char** environ;

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::find_program;

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment) {
    std::vector<std::string> environment(extra_environment);
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return child;
}

constexpr const char* kWineHelpers[] = {"services.exe", "winedevice.exe", "plugplay.exe",
                                         "svchost.exe",  "rpcss.exe",      "explorer.exe"};

// The ids of the Wine helpers running now, found by the command line Wine starts them with.
std::set<std::uint32_t> running_wine_helpers() {
    std::set<std::uint32_t> helpers;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string argv0;
        std::getline(file, argv0, '\0');
        for (const char* name : kWineHelpers) {
            if (argv0 == std::string("C:\\windows\\system32\\") + name) {
                helpers.insert(static_cast<std::uint32_t>(std::stoul(entry.path().filename().string())));
            }
        }
    }
    return helpers;
}

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment = {}) {
    const pid_t child = spawn(arguments, extra_environment);
    if (child < 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WineProcesses, AWindowsProgramUnderWineIsListedByItsUnixPathAndWinesHelpersAreNot) {
    const auto loader = find_program({"/usr/lib/wine/wine64", "wine64", "wine"});
    const auto compiler = find_program({"x86_64-w64-mingw32-gcc"});
    const auto server = find_program({"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver", "wineserver"});
    if (!loader || !compiler || !server) GTEST_SKIP() << "wine or the MinGW cross compiler is not installed";

    testing::TempDir dir;
    const auto source = dir.path() / "sleeper.c";
    std::ofstream(source) << "#include <windows.h>\nint main(void) { Sleep(120000); return 0; }\n";
    const auto program = dir.path() / "Game Dir" / "Sleepy Game.exe";
    fs::create_directories(program.parent_path());
    ASSERT_EQ(run({compiler->string(), "-o", program.string(), source.string()}), 0);

    const std::vector<std::string> wine_environment = {
        "WINEPREFIX=" + (dir.path() / "prefix").string(),
        "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree=d;mshtml=d",
        "WINEDEBUG=-all",
    };
    const pid_t wine = spawn({loader->string(), program.string()}, wine_environment);
    ASSERT_GT(wine, 0);

    const auto& table = ProcProcessTable::live();
    const auto expected = fs::canonical(program).string();
    std::optional<InspectedProcess> found;
    std::vector<InspectedProcess> last;
    std::set<std::uint32_t> helpers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        if (auto listed = table.list_running_applications()) {
            last = *listed;
            for (const auto& process : last) {
                if (process.imagePath == expected) found = process;
            }
            if (found) helpers = running_wine_helpers();
        }
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a new prefix takes a while
    }
    run({server->string(), "-k"}, wine_environment);
    ::kill(wine, SIGKILL);
    ::waitpid(wine, nullptr, 0);

    ASSERT_TRUE(found) << "the program never appeared";
    EXPECT_EQ(found->executableName, "Sleepy Game.exe");
    // Wine's helpers ran beside the program, and none of them is listed.
    EXPECT_FALSE(helpers.empty());
    for (const auto& process : last) {
        EXPECT_FALSE(helpers.contains(process.processId)) << process.imagePath;
        for (const char* name : kWineHelpers) EXPECT_NE(process.executableName, name) << process.imagePath;
    }
}

}  // namespace
}  // namespace quorvalen
