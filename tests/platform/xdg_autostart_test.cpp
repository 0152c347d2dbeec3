#include "platform/xdg_autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

TEST(XdgAutostart, EntryLifecycle) {
    testing::TempDir dir;
    testing::TestPaths paths(dir.path());
    XdgAutostart autostart(paths, "example.quorvalen.app", "Quorvalen", "/opt/Quorvalen App/quorvalen");
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    const auto entry = *autostart.entry_path();
    EXPECT_EQ(entry, dir.path() / "user-config" / "autostart" / "example.quorvalen.app.desktop");
    const auto text = *read_whole_file(entry);
    EXPECT_NE(text.find("Name=Quorvalen\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/Quorvalen App/quorvalen\"\n"), std::string::npos);
    EXPECT_EQ(autostart.is_enabled(), true);

    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    std::ofstream(entry, std::ios::app) << "X-GNOME-Autostart-enabled=false\n";
    EXPECT_EQ(autostart.is_enabled(), false);

    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_TRUE(autostart.disable());  // nothing to remove is no error
}

TEST(XdgAutostart, EntriesSwitchedOffWithoutBeingRemoved) {
    const std::string head = "[Desktop Entry]\nType=Application\nExec=/bin/q\n";
    const struct {
        std::string text;
        bool enabled;
    } cases[] = {
        {head, true},
        {head + "X-GNOME-Autostart-enabled=true\n", true},
        {head + "X-GNOME-Autostart-enabled=false\n", false},
        {head + "X-GNOME-Autostart-enabled = false\r\n", false},
        {head + "X-GNOME-Autostart-enabled=false", false},
        {head + "Hidden=true\n", false},
        {head + "Hidden=false\n", true},
        {head + "#X-GNOME-Autostart-enabled=false\n", true},
        // Only the main group counts, and keys are case-sensitive.
        {head + "[Desktop Action quit]\nX-GNOME-Autostart-enabled=false\nHidden=true\n", true},
        {"[Other]\nHidden=true\n" + head, true},
        {head + "x-gnome-autostart-enabled=false\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled) << c.text;
}

TEST(XdgAutostart, EntrySurvivesWhatIsLeftAtItsNames) {
    testing::TempDir dir;
    testing::TestPaths paths(dir.path());
    XdgAutostart autostart(paths, "example.quorvalen.app", "Quorvalen", "/opt/quorvalen");
    const auto entry = *autostart.entry_path();
    testing::expect_safe_replacement({
        .target = entry,
        .temp = tmp_sibling(entry),
        .write = [&] { return autostart.enable(); },
        .folder_at_target_text = "Is a directory (os error 21)",
        .foreign_folder_text = folder_of_another_user_text(entry.parent_path()),
    });
}

TEST(XdgAutostart, QueryNeverWaitsOnWhatIsNoFile) {
    testing::TempDir dir;
    testing::TestPaths paths(dir.path());
    XdgAutostart autostart(paths, "example.quorvalen.app", "Quorvalen", "/opt/quorvalen");
    const auto entry = *autostart.entry_path();
    std::filesystem::create_directories(entry.parent_path());
    for (const auto& input : testing::planted_inputs()) {
        SCOPED_TRACE(input.name);
        std::filesystem::remove(entry);
        input.plant(entry);
        EXPECT_EQ(autostart.is_enabled().error(), kNotRegularFileText);
        EXPECT_TRUE(input.intact(entry));
    }
}

TEST(XdgAutostart, ExecQuotesReservedCharacters) {
    const auto text = autostart_entry_text("Q", "/a \"b\" $c\\d%e");
    EXPECT_NE(text.find("Exec=\"/a \\\\\"b\\\\\" \\\\$c\\\\\\\\d%%e\"\n"), std::string::npos) << text;
}

TEST(XdgAutostart, UnknownPathIsReported) {
    testing::TempDir dir;
    testing::TestPaths paths(dir.path());
    paths.unresolvable = true;
    XdgAutostart autostart(paths, "id", "Q", "/bin/true");
    EXPECT_EQ(autostart.enable().error(), "unknown path");
    EXPECT_EQ(autostart.is_enabled().error(), "unknown path");
}

}  // namespace
}  // namespace quorvalen
