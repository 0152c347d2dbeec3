/*
 * Checks how `install_form` classifies a program from its path, a package name, a directory of
 * package file lists and an environment lookup. A temporary directory with one list file and the
 * closures from `env_of` replace the machine's own package data and environment, so the outcome
 * does not depend on where the test runs. The expected value is a form name, or empty when nothing
 * matches.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shell/plugins/app/install_form.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

// The map moves into the closure, so the lookup owns its values. An absent name gives `nullopt`,
// which differs from a variable set to an empty text.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(InstallForm, TellsAnAppImageAPackagedFileAndAnyOtherCopyApart) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "quorvalen-desktop.list") << "/.\n/usr\n/usr/bin\n/usr/bin/quorvalen\n";
    const std::map<std::string, std::string> mounted = {{"APPIMAGE", "/home/u/Quorvalen.AppImage"},
                                                        {"APPDIR", "/tmp/.mount_QuorvaXYZ"}};
    // `appimage` needs both `APPIMAGE` and a program below `APPDIR`; the second and third rows
    // each take one away. The `-helper` row shows that a listed path must match whole, not as a
    // prefix.
    const struct {
        const char* program;
        std::map<std::string, std::string> env;
        std::optional<std::string> expected;
    } cases[] = {
        {"/tmp/.mount_QuorvaXYZ/usr/bin/quorvalen", mounted, "appimage"},
        // Variables left behind by an AppImage that started this one from elsewhere.
        {"/home/u/src/build/quorvalen", mounted, std::nullopt},
        {"/tmp/.mount_QuorvaXYZ/usr/bin/quorvalen", {{"APPDIR", "/tmp/.mount_QuorvaXYZ"}}, std::nullopt},
        {"/usr/bin/quorvalen", {}, "deb"},
        {"/usr/bin/quorvalen-helper", {}, std::nullopt},
        {"/home/u/.local/bin/quorvalen", {}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(install_form(InstallProbe{c.program, "quorvalen-desktop", dir.path(), env_of(c.env)}), c.expected)
            << c.program;
    }
    // The path is the listed one, but no list exists for this package name, which gives no form
    // and not an error.
    EXPECT_EQ(install_form(InstallProbe{"/usr/bin/quorvalen", "other-package", dir.path(), env_of({})}),
              std::nullopt);
}

}  // namespace
}  // namespace quorvalen
