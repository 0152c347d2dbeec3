#pragma once
// A display test of the running program on the service road: a private network for a root run,
// a virtual display, a home folder of its own, and the program ended when the test ends. Include
// it from a test built with QUORVALEN_PROGRAM and QUORVALEN_ARTIFACTS.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "program_environment.hpp"
#include "service_road.hpp"
#include "shell/testing/test_shell.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {

// Where the program's real start takes window main.
inline const std::string kRegionalStartUrl =
    "https://" + std::string(deployment::host_regional_app) + "/?client=desktop";

class ServiceRoadRun : public ::testing::Test {
protected:
    // How long a wait for a page's load may last: the web engine's processes start slowly on a
    // loaded machine, and a passing run waits only for the load itself.
    static constexpr std::chrono::seconds kPageLoad{90};

    static void SetUpTestSuite() { isolation = enter_private_network(); }
    static inline NetworkIsolation isolation = NetworkIsolation::NotRoot;

    void SetUp() override {
        ASSERT_NE(isolation, NetworkIsolation::Failed) << "no private network namespace for a root run";
        ASSERT_TRUE(display.ready()) << "Xvfb did not start";
        ASSERT_TRUE(road.ready());
    }

    void TearDown() override {
        if (program) {
            program->signal(SIGTERM);
            program->wait(std::chrono::steady_clock::now() + std::chrono::seconds(30));
        }
    }

    // The program on its real start, up to the regional application's page; its errors go to
    // `log_name` among the test's artifacts.
    void start_program(const std::string& log_name) {
        ChildProcess::Options options;
        options.stderr_file = std::string(QUORVALEN_ARTIFACTS) + "/" + log_name;
        options.env = program_environment(display.name(), home.path(), road.write_settings(home.path()));
        program = std::make_unique<ChildProcess>(std::vector<std::string>{QUORVALEN_PROGRAM}, options);
        ASSERT_TRUE(program->started());
        ASSERT_EQ(road.wait_for_report("loaded", kPageLoad), Json(kRegionalStartUrl))
            << "the application did not open";
    }

    VirtualDisplay display;
    testing::TempDir home;
    ServiceRoad road;
    std::unique_ptr<ChildProcess> program;
};

}  // namespace quorvalen::e2e
