#include <gtest/gtest.h>

#include <map>

#include "shell/paths.hpp"

namespace quorvalen {
namespace {

TEST(XdgPaths, ResolvesFromEnvironment) {
    std::map<std::string, std::string, std::less<>> env;
    XdgPathService paths("example.quorvalen.app", [&](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    });
    EXPECT_EQ(paths.app_local_data_dir().error(), "unknown path");
    env["HOME"] = "/home/u";
    EXPECT_EQ(*paths.app_local_data_dir(), "/home/u/.local/share/example.quorvalen.app");
    EXPECT_EQ(*paths.app_config_dir(), "/home/u/.config/example.quorvalen.app");
    env["XDG_DATA_HOME"] = "relative/ignored";
    env["XDG_CONFIG_HOME"] = "/cfg";
    EXPECT_EQ(*paths.app_local_data_dir(), "/home/u/.local/share/example.quorvalen.app");
    EXPECT_EQ(*paths.app_config_dir(), "/cfg/example.quorvalen.app");
    EXPECT_EQ(*paths.user_config_dir(), "/cfg");
    env["XDG_RUNTIME_DIR"] = "/run/user/1000";
    EXPECT_EQ(*paths.runtime_dir(), "/run/user/1000/example.quorvalen.app");
}

}  // namespace
}  // namespace quorvalen
