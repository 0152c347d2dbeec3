#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shell/paths.hpp"
#include "shell/testing/test_shell.hpp"
#include "shell/user_dirs.hpp"

namespace quorvalen {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// Reads the map as it is at each lookup, so a test can change it between calls.
EnvLookup lookup_in(const Environment& env) {
    return [&env](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
}

TEST(XdgPaths, ResolvesFromEnvironment) {
    Environment env;
    XdgPathService paths("example.quorvalen.app", lookup_in(env));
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

TEST(XdgPaths, EveryBaseDirectoryHasItsDesktopFolderOrNone) {
    testing::TempDir home;
    std::filesystem::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down loads\"\n"
           "XDG_TEMPLATES_DIR=\"$HOME/\"\nXDG_PUBLICSHARE_DIR=\"/srv/share\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
           "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    const std::string h = home.path().string();
    Environment env = {{"HOME", h}, {"XDG_CACHE_HOME", "/var/cache/u"}};
    XdgPathService paths("example.quorvalen.app", lookup_in(env));
    const std::map<BaseDirectory, Result<std::filesystem::path>> expected = {
        {BaseDirectory::Audio, h + "/Music"},
        {BaseDirectory::Cache, "/var/cache/u"},
        {BaseDirectory::Config, h + "/.config"},
        {BaseDirectory::Data, h + "/.local/share"},
        {BaseDirectory::LocalData, h + "/.local/share"},
        {BaseDirectory::Document, h + "/Documents"},
        {BaseDirectory::Download, h + "/Down loads"},
        {BaseDirectory::Picture, h + "/Pictures"},
        {BaseDirectory::Public, "/srv/share"},
        {BaseDirectory::Video, h + "/Videos"},
        {BaseDirectory::Resource, fail("unknown path")},
        {BaseDirectory::Temp, "/tmp"},
        {BaseDirectory::AppConfig, h + "/.config/example.quorvalen.app"},
        {BaseDirectory::AppData, h + "/.local/share/example.quorvalen.app"},
        {BaseDirectory::AppLocalData, h + "/.local/share/example.quorvalen.app"},
        {BaseDirectory::AppCache, "/var/cache/u/example.quorvalen.app"},
        {BaseDirectory::AppLog, h + "/.local/share/example.quorvalen.app/logs"},
        {BaseDirectory::Desktop, h + "/Desktop"},
        {BaseDirectory::Executable, h + "/.local/bin"},
        {BaseDirectory::Font, h + "/.local/share/fonts"},
        {BaseDirectory::Home, h},
        {BaseDirectory::Runtime, fail("unknown path")},
        // "$HOME/" switches the folder off.
        {BaseDirectory::Template, fail("unknown path")},
    };
    ASSERT_EQ(expected.size(), kLastBaseDirectory);
    for (const auto& [which, folder] : expected) {
        EXPECT_EQ(paths.base_directory(which), folder) << static_cast<int>(which);
    }
    env["TMPDIR"] = "/scratch";
    env["XDG_RUNTIME_DIR"] = "/run/user/1000";
    env["XDG_BIN_HOME"] = "/opt/u/bin";
    EXPECT_EQ(*paths.base_directory(BaseDirectory::Temp), "/scratch");
    EXPECT_EQ(*paths.base_directory(BaseDirectory::Runtime), "/run/user/1000");
    EXPECT_EQ(*paths.base_directory(BaseDirectory::Executable), "/opt/u/bin");
    // Without the file the user folders are unknown; the base folders stay.
    std::filesystem::remove(home.path() / ".config/user-dirs.dirs");
    EXPECT_EQ(paths.base_directory(BaseDirectory::Download).error(), "unknown path");
    EXPECT_EQ(*paths.base_directory(BaseDirectory::Cache), "/var/cache/u");
}

TEST(UserDirs, ReadsTheQuotedValueOfTheKey) {
    const std::filesystem::path home = "/home/u";
    const struct {
        const char* text;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", "/home/u/Downloads"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/Downloads\"  \r", "/home/u/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"/data/dl\"\nXDG_DOWNLOAD_DIR=\"$HOME/Later\"", "/home/u/Later"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Quote \\\"d\\\"\"", "/home/u/Quote \"d\""},
        {"# XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/dl\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR_OLD=\"$HOME/Downloads\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(user_dir_from(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.text;
}

}  // namespace
}  // namespace quorvalen
