#include "voice_overlay/settings_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "game_activity/trusted_main_application.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/overlay_store.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/settings_json.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::FakeOverlayPort;
using testing::TempDir;
using testing::TestShell;

Result<std::thread> no_events_thread(const std::shared_ptr<OverlayNativeState>&) { return std::thread(); }

std::string trusted_url() { return "https://" + std::string(game_activity::primary_application_host()) + "/app"; }

Settings disabled_defaults() {
    auto settings = default_overlay_settings();
    settings.enabled = false;
    return settings;
}

Settings custom_settings() {
    Settings settings;
    settings.position = {500, 20};
    settings.opacity = 55;
    settings.avatarSize = AvatarSize::Large;
    settings.maxUsers = 7;
    settings.disabledGameIds = {"manual:3", "catalog:chess"};
    return settings;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file and folder below the root, with the files' bytes.
std::map<fs::path, std::string> tree(const fs::path& root) {
    std::map<fs::path, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out[entry.path()] = entry.is_regular_file() ? read_bytes(entry.path()) : "<" + std::to_string(int(entry.status().type())) + ">";
    }
    return out;
}

Json parse(std::string_view text) { return parse_strict_json(text, {.duplicates = DuplicateKeys::KeepLast}).value(); }

class VoiceOverlayStore : public ::testing::Test {
protected:
    fs::path folder() const { return dir.path() / "config"; }
    fs::path file() const { return folder() / "voice-overlay-v1.json"; }
    // The state stays with the fixture: dropping it stops the overlay.
    std::shared_ptr<VoiceOverlayState> open(const OverlayWindowCreator& creator = no_events_thread) {
        overlay = open_overlay_store(shell, port, creator);
        native = overlay->native;
        return overlay;
    }
    Result<SettingsWithRevision> save(std::string_view patch, std::optional<std::uint64_t> expected = std::nullopt) {
        const Json value = parse(patch);
        return save_overlay_settings(*native, &value, expected);
    }
    std::vector<testing::EmittedEvent> preference_events() const {
        std::vector<testing::EmittedEvent> out;
        for (auto& event : shell.emitted()) {
            if (event.event == kPreferencesEvent) out.push_back(event);
        }
        return out;
    }

    TempDir dir;
    TestShell shell{dir.path()};
    std::shared_ptr<FakeOverlayPort> port = std::make_shared<FakeOverlayPort>(shell);
    std::shared_ptr<VoiceOverlayState> overlay;
    std::shared_ptr<OverlayNativeState> native;
};

TEST_F(VoiceOverlayStore, LoadingTakesOnlyAUsableFileAndNeverWrites) {
    const std::string custom = write_preference_json({2, custom_settings()});
    const auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return text;
    };
    const auto with_settings = [](std::string_view rest) {
        return "{\"version\":2,\"settings\":" + write_settings_json(default_overlay_settings()) + std::string(rest);
    };
    struct Case {
        const char* label;
        std::optional<std::string> contents;  // nullopt: no file
        Settings expected;
    };
    auto too_low = default_overlay_settings();
    too_low.opacity = 19;
    const Case cases[] = {
        {"no file", std::nullopt, default_overlay_settings()},
        {"262,144 bytes", padded(custom, 262144), custom_settings()},
        {"262,145 bytes", padded(custom, 262145), disabled_defaults()},
        {"byte-order mark", "\xEF\xBB\xBF" + custom, disabled_defaults()},
        {"garbage after the value", custom + "x", disabled_defaults()},
        {"empty", "", disabled_defaults()},
        {"version 3", "{\"version\":3,\"enabled\":true}", disabled_defaults()},
        {"version 2.5", "{\"version\":2.5,\"enabled\":true}", disabled_defaults()},
        {"version -1", "{\"version\":-1,\"enabled\":true}", disabled_defaults()},
        {"version \"2\"", "{\"version\":\"2\",\"settings\":" + write_settings_json(default_overlay_settings()) + "}",
         disabled_defaults()},
        {"no version", "{\"settings\":" + write_settings_json(default_overlay_settings()) + "}", disabled_defaults()},
        {"top-level array", "[2," + write_settings_json(default_overlay_settings()) + "]", disabled_defaults()},
        {"version 1, off", "{\"version\":1,\"enabled\":false}", disabled_defaults()},
        {"version 1, on", "{\"version\":1,\"enabled\":true}", default_overlay_settings()},
        {"version 1 with another key", "{\"version\":1,\"enabled\":true,\"x\":1}", disabled_defaults()},
        {"version 2 with another key", with_settings(",\"x\":1}"), disabled_defaults()},
        {"version 2 with invalid settings", write_preference_json({2, too_low}), disabled_defaults()},
        {"a repeated key keeps its last value", "{\"version\":3,\"settings\":" + write_settings_json(custom_settings()) +
                                                    ",\"version\":2}",
         custom_settings()},
    };
    for (const auto& c : cases) {
        TempDir case_dir;
        TestShell case_shell(case_dir.path());
        const auto path = case_dir.path() / "config" / "voice-overlay-v1.json";
        if (c.contents) write_bytes(path, *c.contents);
        fs::create_directories(case_dir.path());
        const auto before = tree(case_dir.path());
        const auto case_overlay =
            open_overlay_store(case_shell, std::make_shared<FakeOverlayPort>(case_shell), no_events_thread);
        EXPECT_EQ(case_overlay->native->settings, c.expected) << c.label;
        EXPECT_EQ(case_overlay->native->settings_path, path) << c.label;
        EXPECT_EQ(case_overlay->native->settings_revision, 1u) << c.label;
        EXPECT_EQ(tree(case_dir.path()), before) << c.label;
    }
}

TEST_F(VoiceOverlayStore, ADirectoryOrAFifoAtTheFileGivesTheDefaultsSwitchedOff) {
    fs::create_directories(file());
    EXPECT_EQ(read_overlay_settings_file(file()), disabled_defaults());
    fs::remove(file());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(read_overlay_settings_file(file()), disabled_defaults());
}

TEST_F(VoiceOverlayStore, AFileWhereTheFolderShouldBeCountsAsNoFile) {
    write_bytes(folder(), "not a folder");
    EXPECT_EQ(read_overlay_settings_file(file()), default_overlay_settings());
}

TEST_F(VoiceOverlayStore, AnUnknownFolderGivesTheDefaultsSwitchedOffAndNoSaving) {
    shell.paths_.unresolvable = true;
    open();
    EXPECT_FALSE(native->settings_path.has_value());
    EXPECT_EQ(native->settings, disabled_defaults());
    const auto saved = save("{}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kPreferencesUnavailable);
}

TEST_F(VoiceOverlayStore, AFailedWindowCreationLeavesTheOverlayUnavailable) {
    const auto window = shell.add_window("voice-overlay");
    open([](const std::shared_ptr<OverlayNativeState>& record) -> Result<std::thread> {
        record->overlay_window = 0x1c00003;
        return fail("Could not subscribe to native foreground window events.");
    });
    EXPECT_EQ(last_overlay_error(*native),
              "Overlay initialization failed: Could not subscribe to native foreground window events.");
    EXPECT_TRUE(native->failed.load());
    EXPECT_EQ(port->hides.load(), 1);
    EXPECT_EQ(port->placements.load(), 1);
    EXPECT_EQ(window->operations(), std::vector<std::string>{"destroy"});
    EXPECT_FALSE(overlay->events_thread.has_value());
    const auto saved = save("{}", 1);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kOverlayUnavailable);

    EXPECT_EQ(overlay_window_not_built(native).error(), kOverlayWindowNotBuilt);
}

TEST_F(VoiceOverlayStore, TheEventsThreadIsKeptAndJoinedAtTheStop) {
    std::atomic<bool> thread_ran{false};
    open([&](const std::shared_ptr<OverlayNativeState>&) -> Result<std::thread> {
        return std::thread([&] { thread_ran = true; });
    });
    EXPECT_FALSE(last_overlay_error(*native).has_value());
    stop_overlay_window_thread(*overlay);
    EXPECT_TRUE(thread_ran.load());
    EXPECT_FALSE(overlay->events_thread.has_value());
    const auto saved = save("{}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kOverlayUnavailable);
}

TEST_F(VoiceOverlayStore, RefusedSavesChangeNothing) {
    struct Case {
        const char* label;
        std::optional<std::string> patch;  // nullopt: reset
        std::optional<std::uint64_t> expected;
        std::string_view error;
    };
    const Case cases[] = {
        {"number", "5", std::nullopt, kPatchNotObject},
        {"null", "null", std::nullopt, kPatchNotObject},
        {"array", "[]", std::nullopt, kPatchNotObject},
        {"string", "\"x\"", std::nullopt, kPatchNotObject},
        {"unknown key", "{\"bogus\":1}", std::nullopt, kInvalidSettingsField},
        {"key in other letter case", "{\"Enabled\":false}", std::nullopt, kInvalidSettingsField},
        {"null value", "{\"opacity\":null}", std::nullopt, kInvalidSettingsField},
        {"wrong type", "{\"opacity\":\"100\"}", std::nullopt, kInvalidOverlaySettings},
        {"position replaced whole", "{\"position\":{\"x\":5}}", std::nullopt, kInvalidOverlaySettings},
        {"out of range", "{\"opacity\":19}", std::nullopt, kInvalidOverlaySettings},
        {"bad identity", "{\"disabledGameIds\":[\"manual:0\"]}", std::nullopt, kInvalidOverlayGameIdentity},
        {"invalid patch with a stale revision", "{\"opacity\":19}", 7, kInvalidOverlaySettings},
        {"revision 0", "{}", 0, kRevisionConflict},
        {"revision 2^53", "{}", kMaxPageCounter + 1, kRevisionConflict},
        {"stale revision", "{}", 2, kRevisionConflict},
        {"reset with a stale revision", std::nullopt, 2, kRevisionConflict},
    };
    open();
    for (const auto& c : cases) {
        const auto saved = c.patch ? save(*c.patch, c.expected) : save_overlay_settings(*native, nullptr, c.expected);
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error(), c.error) << c.label;
        EXPECT_EQ(native->settings, default_overlay_settings()) << c.label;
        EXPECT_EQ(native->settings_revision, 1u) << c.label;
        EXPECT_EQ(native->render_revision, 1u) << c.label;
    }
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(preference_events().empty());
    EXPECT_EQ(port->placements.load(), 0);
}

TEST_F(VoiceOverlayStore, AnEmptyPatchRewritesTheFileRaisesTheRevisionAndTellsThePage) {
    shell.add_window("main", trusted_url());
    open();
    native->events_thread_id = 12;
    const auto saved = save("{}", 1);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->revision, 2u);
    EXPECT_EQ(saved->settings, default_overlay_settings());
    EXPECT_EQ(native->settings_revision, 2u);
    EXPECT_EQ(native->render_revision, 2u);

    const std::string line = write_preference_json({2, default_overlay_settings()});
    EXPECT_EQ(line.size(), 185u);
    EXPECT_EQ(read_bytes(file()), line);
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(tmp_sibling(file())));

    const auto events = preference_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "main");
    EXPECT_EQ(events[0].payload.dump(), "{\"settings\":" + write_settings_json(default_overlay_settings()) +
                                            ",\"revision\":2}");
    EXPECT_EQ(events[0].payload.dump(), write_settings_with_revision_json(*saved));
    EXPECT_EQ(port->placements.load(), 1);
    EXPECT_EQ(port->posts(), std::vector<EventsMessage>{EventsMessage::Wake});
}

TEST_F(VoiceOverlayStore, APatchReplacesOnlyTheKeysItNames) {
    open();
    const auto saved = save("{\"position\":[1000,3],\"opacity\":40,\"displayNames\":{\"never\":null}}");
    ASSERT_TRUE(saved) << saved.error();
    auto expected = default_overlay_settings();
    expected.position = {1000, 3};
    expected.opacity = 40;
    expected.displayNames = DisplayNames::Never;
    EXPECT_EQ(native->settings, expected);
    EXPECT_EQ(read_bytes(file()), write_preference_json({2, expected}));
}

TEST_F(VoiceOverlayStore, AResetGivesTheDefaultsSwitchedOn) {
    write_bytes(file(), write_preference_json({2, [] {
                                                   auto s = custom_settings();
                                                   s.enabled = false;
                                                   return s;
                                               }()}));
    open();
    const auto saved = save_overlay_settings(*native, nullptr, 1);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->settings, default_overlay_settings());
    EXPECT_EQ(read_bytes(file()), write_preference_json({2, default_overlay_settings()}));
}

TEST_F(VoiceOverlayStore, AVersionOneFileStaysUntilTheFirstSave) {
    write_bytes(file(), "{\"version\":1,\"enabled\":false}");
    open();
    EXPECT_EQ(read_bytes(file()), "{\"version\":1,\"enabled\":false}");
    ASSERT_TRUE(save("{\"enabled\":true}"));
    EXPECT_EQ(read_bytes(file()), write_preference_json({2, default_overlay_settings()}));
}

TEST_F(VoiceOverlayStore, SwitchingRaisesTheRevisionSoAnEarlierRevisionConflicts) {
    open();
    ASSERT_TRUE(save("{\"enabled\":false}"));
    EXPECT_EQ(native->settings_revision, 2u);
    const auto stale = save("{\"opacity\":50}", 1);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), kRevisionConflict);
}

TEST_F(VoiceOverlayStore, TheRevisionStopsAtTheLargestPageNumber) {
    open();
    native->settings_revision = kMaxPageCounter - 1;
    const auto last = save("{}", kMaxPageCounter - 1);
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->revision, kMaxPageCounter);
    const auto refused = save("{}", kMaxPageCounter);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRevisionLimit);
    EXPECT_EQ(native->settings_revision, kMaxPageCounter);
}

TEST_F(VoiceOverlayStore, AFailedReplaceLeavesNoTemporaryAndMemoryAsItWas) {
    fs::create_directories(file() / "in-the-way");
    open();
    const auto saved = save("{\"opacity\":50}", 1);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kCouldNotSavePreferences);
    EXPECT_FALSE(fs::exists(tmp_sibling(file())));
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(native->settings, disabled_defaults());
    EXPECT_EQ(native->settings_revision, 1u);
}

TEST_F(VoiceOverlayStore, AFolderThatCannotBeMadeIsReported) {
    write_bytes(dir.path() / "config", "a file");
    open();
    const auto saved = save("{}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kCouldNotCreatePreferences);
}

// The file size limit makes every write of bytes fail once the temporary exists. In a child
// process, so that the limit binds nothing else.
std::string save_under_a_zero_file_size_limit(const fs::path& path) {
    int answer[2];
    if (::pipe(answer) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        const auto saved = save_voice_overlay_preferences(path, default_overlay_settings());
        const std::string text = saved ? "saved" : saved.error();
        (void)!::write(answer[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST_F(VoiceOverlayStore, ATemporaryThatCannotBeMadeOrFilledIsReportedByItsStep) {
    const auto path = dir.path() / "config" / "voice-overlay-v1.json";
    fs::create_directories(tmp_sibling(path) / "in-the-way");
    const auto unmade = save_voice_overlay_preferences(path, default_overlay_settings());
    ASSERT_FALSE(unmade);
    EXPECT_EQ(unmade.error(), kCouldNotWritePreferences);
    fs::remove_all(tmp_sibling(path));

    EXPECT_EQ(save_under_a_zero_file_size_limit(path), kCouldNotFlushPreferences);
    EXPECT_FALSE(fs::exists(tmp_sibling(path)));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(VoiceOverlayStore, HidingTheOverlayHappensBeforeTheReply) {
    struct Case {
        const char* label;
        std::string patch;
        bool hidden;
    };
    const Case cases[] = {
        {"switched off", "{\"enabled\":false}", true},
        {"the target's game listed", "{\"disabledGameIds\":[\"catalog:chess\",\"manual:7\"]}", true},
        {"another game listed", "{\"disabledGameIds\":[\"manual:8\"]}", false},
        {"something else", "{\"opacity\":30}", false},
    };
    for (const auto& c : cases) {
        TempDir case_dir;
        TestShell case_shell(case_dir.path());
        auto case_port = std::make_shared<FakeOverlayPort>(case_shell);
        const auto case_overlay = open_overlay_store(case_shell, case_port, no_events_thread);
        auto& record = *case_overlay->native;
        record.overlay_window = 0x1c00003;
        record.visible = true;
        record.target = ForegroundTarget{std::make_shared<const std::string>("manual:7"), 0x2e00001, 0, 0, 800, 600};
        const Json patch = parse(c.patch);
        ASSERT_TRUE(save_overlay_settings(record, &patch, std::nullopt)) << c.label;
        EXPECT_EQ(record.visible, !c.hidden) << c.label;
        EXPECT_EQ(case_port->hides.load(), c.hidden ? 1 : 0) << c.label;
    }
}

TEST_F(VoiceOverlayStore, OnlyATrustedMainPageHearsOfTheSettings) {
    struct Case {
        const char* label;
        std::optional<std::string> main_url;  // nullopt: no window main
        bool heard;
    };
    const Case cases[] = {
        {"trusted", trusted_url(), true},
        {"start page", "quorvalen://localhost/index.html", false},
        {"another host", "https://app.quorvalen.example/", false},
        {"unparsable", "not a url", false},
        {"no window main", std::nullopt, false},
    };
    for (const auto& c : cases) {
        TempDir case_dir;
        TestShell case_shell(case_dir.path());
        if (c.main_url) case_shell.add_window("main", *c.main_url);
        case_shell.add_window("voice-overlay", "quorvalen://localhost/voice-overlay.html");
        const auto case_overlay =
            open_overlay_store(case_shell, std::make_shared<FakeOverlayPort>(case_shell), no_events_thread);
        ASSERT_TRUE(save_overlay_settings(*case_overlay->native, nullptr, std::nullopt)) << c.label;
        const auto emitted = case_shell.emitted();
        EXPECT_EQ(emitted.size(), c.heard ? 1u : 0u) << c.label;
        for (const auto& event : emitted) EXPECT_EQ(event.window, "main") << c.label;
    }
}

TEST_F(VoiceOverlayStore, OfTwoSavesWithTheSameRevisionExactlyOneWins) {
    open();
    Result<SettingsWithRevision> first = fail("not run"), second = fail("not run");
    std::thread a([&] { first = save("{\"opacity\":30}", 1); });
    std::thread b([&] { second = save("{\"opacity\":40}", 1); });
    a.join();
    b.join();
    EXPECT_NE(first.has_value(), second.has_value());
    const auto& loser = first ? second : first;
    ASSERT_FALSE(loser);
    EXPECT_EQ(loser.error(), kRevisionConflict);
    EXPECT_EQ(native->settings_revision, 2u);
    EXPECT_EQ(read_bytes(file()), write_preference_json({2, native->settings}));
}

}  // namespace
}  // namespace quorvalen
