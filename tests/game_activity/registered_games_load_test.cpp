#include "game_activity/registered_games_load.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "game_activity/registered_games_backup.hpp"
#include "game_activity/registered_games_files_test_support.hpp"
#include "game_activity/registered_games_save.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::game_activity {
namespace {

using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

std::string entry(std::string_view id, std::string_view path, std::string_view catalog_id = {}, bool share = true) {
    std::string text = R"({"id":")" + std::string(id) + R"(","name":"Game","executableName":"game.exe","source":")" +
                       (catalog_id.empty() ? "manual" : "catalog") + R"(","shareEnabled":)" +
                       (share ? "true" : "false") + R"(,"executablePath":")" + std::string(path) + "\"";
    if (!catalog_id.empty()) text += R"(,"catalogId":")" + std::string(catalog_id) + "\"";
    return text + "}";
}

std::string ids(std::size_t count, std::string_view prefix) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += "\"" + std::string(prefix) + std::to_string(i) + "\"";
    }
    return text + "]";
}

std::string document(std::string_view version, std::string_view games, std::string_view paused = "[]",
                     std::string_view ignored = "[]", std::string_view next = "1") {
    return R"({"version":)" + std::string(version) + R"(,"detectionEnabled":true,"games":[)" + std::string(games) +
           R"(],"pausedCatalogIds":)" + std::string(paused) + R"(,"ignoredCatalog":)" + std::string(ignored) +
           R"(,"nextManualId":)" + std::string(next) + "}";
}

class RegisteredGamesLoad : public ::testing::Test {
protected:
    quorvalen::testing::TempDir dir;
    fs::path settings = dir.path() / "registered-games-v1.json";
    fs::path backup = dir.path() / "registered-games-v1.pre-v2.json";
};

TEST_F(RegisteredGamesLoad, MissingFileGivesNewRecordAndWritesNothing) {
    const auto start = load_registered_games_for_start(settings);
    EXPECT_FALSE(start.start_error);
    EXPECT_EQ(start.configuration, Configuration{});
    EXPECT_TRUE(start.configuration.detectionEnabled);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(RegisteredGamesLoad, UnreadableMetadataIsNotTakenForAbsence) {
    // A file where the folder should be, and a link loop: the store is there or may be, so it must
    // not be replaced by an empty one.
    write_text(dir.path() / "file", "x");
    const auto under_file = load_registered_games_for_start(dir.path() / "file" / "registered-games-v1.json");
    EXPECT_EQ(under_file.start_error, kCouldNotReadText);
    EXPECT_FALSE(under_file.configuration.detectionEnabled);
    fs::create_symlink(settings, settings);
    const auto loop = load_registered_games_for_start(settings);
    EXPECT_EQ(loop.start_error, kCouldNotReadText);
    EXPECT_FALSE(loop.configuration.detectionEnabled);
}

TEST_F(RegisteredGamesLoad, DanglingLinkCountsAsMissing) {
    fs::create_symlink(dir.path() / "nowhere.json", settings);
    EXPECT_FALSE(load_registered_games_for_start(settings).start_error);
}

TEST_F(RegisteredGamesLoad, FolderInPlaceOfTheFileCannotBeOpened) {
    fs::create_directory(settings);
    const auto start = load_registered_games_for_start(settings);
    EXPECT_EQ(start.start_error, kCouldNotOpenText);
    EXPECT_FALSE(start.configuration.detectionEnabled);
    EXPECT_EQ(start.configuration.games.size(), 0u);
}

TEST_F(RegisteredGamesLoad, NeverWaitsOnWhatIsNoFile) {
    for (const auto& input : quorvalen::testing::planted_inputs()) {
        SCOPED_TRACE(input.name);
        fs::remove(settings);
        input.plant(settings);
        const auto start = load_registered_games_for_start(settings);
        EXPECT_EQ(start.start_error, kCouldNotOpenText);
        EXPECT_FALSE(start.configuration.detectionEnabled);
        EXPECT_EQ(preserve_registered_games_backup(settings), fail(kBackupFailedText));
        EXPECT_TRUE(input.intact(settings));
        EXPECT_FALSE(fs::exists(backup));
    }
}

TEST_F(RegisteredGamesLoad, DocumentMatrix) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // nullptr: loads
    };
    const std::string minimal = document("2", "");
    const std::string exact = minimal + std::string(kMaxRegisteredGamesBytes - minimal.size(), ' ');
    std::string full_games;
    for (int i = 0; i < 256; ++i) {
        if (i) full_games += ",";
        full_games += entry("manual:" + std::to_string(i), "/g/" + std::to_string(i));
    }
    const Case cases[] = {
        {"empty file", "", kInvalidSettingsText},
        {"white space only", " \n\t ", kInvalidSettingsText},
        {"exactly the size bound", exact, nullptr},
        {"one byte over", exact + " ", kSizeLimitText},
        {"not JSON", "{version", kInvalidSettingsText},
        {"version 3", document("3", ""), kInvalidSettingsText},
        {"version 0", document("0", ""), kInvalidSettingsText},
        {"nextManualId 0", document("2", "", "[]", "[]", "0"), kInvalidSettingsText},
        {"256 entries", document("2", full_games, ids(1024, "p")), nullptr},
        {"257 entries", document("2", full_games + "," + entry("manual:x", "/x")), kInvalidSettingsText},
        {"1025 paused", document("2", "", ids(1025, "p")), kInvalidSettingsText},
        {"1025 ignored", document("2", "", "[]", ids(1025, "i")), kInvalidSettingsText},
        {"same id twice", document("2", entry("manual:1", "/a") + "," + entry("manual:1", "/b")), kInvalidSettingsText},
        {"same path twice", document("2", entry("manual:1", "/a") + "," + entry("manual:2", "/a")),
         kInvalidSettingsText},
        {"manual with catalogId",
         document("2", R"({"id":"m","name":"G","executableName":"g","source":"manual","shareEnabled":true,"executablePath":"/g","catalogId":"c"})"),
         kInvalidSettingsText},
        {"bad paused key", document("2", "", R"(["bad key"])"), kInvalidSettingsText},
        {"bad ignored key", document("2", "", "[]", R"([""])"), kInvalidSettingsText},
        {"IgnoredCatalog key",
         R"({"version":2,"detectionEnabled":true,"games":[],"IgnoredCatalog":[],"nextManualId":1})",
         kInvalidSettingsText},
        {"entry name with trailing space",
         document("2", R"({"id":"m","name":"Game ","executableName":"g","source":"manual","shareEnabled":true,"executablePath":"/g"})"),
         kInvalidSettingsText},
    };
    for (const auto& c : cases) {
        write_text(settings, c.text);
        const auto start = load_registered_games_for_start(settings);
        if (c.error) {
            EXPECT_EQ(start.start_error, c.error) << c.what;
            EXPECT_EQ(start.configuration.games.size(), 0u) << c.what;
            EXPECT_FALSE(start.configuration.detectionEnabled) << c.what;
            EXPECT_EQ(read_text(settings), c.text) << c.what << ": the file must stay untouched";
        } else {
            EXPECT_FALSE(start.start_error) << c.what << ": " << start.start_error.value_or("");
            EXPECT_TRUE(start.configuration.detectionEnabled) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(RegisteredGamesLoad, VersionOneIsMigratedBackedUpAndSaved) {
    const std::string original = document("1", entry("catalog:a:1", "/a", "a", true) + "," +
                                                   entry("catalog:a:2", "/a2", "a", true) + "," +
                                                   entry("manual:1", "/m"),
                                          "[]", R"(["a"])", "2");
    write_text(settings, original);
    const auto start = load_registered_games_for_start(settings);
    ASSERT_FALSE(start.start_error) << *start.start_error;
    const auto& record = start.configuration;
    EXPECT_EQ(record.version, 2u);
    EXPECT_FALSE(record.migratedOnLoad);
    EXPECT_TRUE(record.detectionEnabled);
    EXPECT_TRUE(record.ignoredCatalog.empty());
    EXPECT_EQ(record.pausedCatalogIds, (std::set<std::string>{"a"}));
    EXPECT_FALSE(record.games[0].shareEnabled);
    EXPECT_FALSE(record.games[1].shareEnabled);
    EXPECT_TRUE(record.games[2].shareEnabled);
    EXPECT_EQ(record.nextManualId, 2u);
    EXPECT_EQ(read_text(backup), original);
    const std::string saved = read_text(settings);
    EXPECT_TRUE(saved.starts_with(R"({"version":2,)"));
    EXPECT_EQ(saved.find("ignoredCatalog"), std::string::npos);
    // No pending files stay behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 2u);
    // The next start reads the saved version 2 without touching the backup.
    const auto again = load_registered_games_for_start(settings);
    EXPECT_FALSE(again.start_error);
    EXPECT_EQ(again.configuration, record);
}

TEST_F(RegisteredGamesLoad, UnsharedCatalogEntryPausesItsWholeCatalogId) {
    write_text(settings, document("1", entry("catalog:b:1", "/b1", "b", false) + "," +
                                           entry("catalog:b:2", "/b2", "b", true)));
    const auto start = load_registered_games_for_start(settings);
    ASSERT_FALSE(start.start_error);
    EXPECT_EQ(start.configuration.pausedCatalogIds, (std::set<std::string>{"b"}));
    EXPECT_FALSE(start.configuration.games[1].shareEnabled);
}

TEST_F(RegisteredGamesLoad, VersionTwoWithIgnoredCatalogIsFoldedWithoutBackup) {
    write_text(settings, document("2", "", R"(["x"])", R"(["x","y"])"));
    const auto start = load_registered_games_for_start(settings);
    ASSERT_FALSE(start.start_error);
    EXPECT_EQ(start.configuration.pausedCatalogIds, (std::set<std::string>{"x", "y"}));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(read_text(settings),
              R"({"version":2,"detectionEnabled":true,"games":[],"pausedCatalogIds":["x","y"],"nextManualId":1})");
}

TEST_F(RegisteredGamesLoad, VersionOneArrayFormIsSavedWithoutBackup) {
    write_text(settings, R"([1,true,[],[],[],1])");
    const auto start = load_registered_games_for_start(settings);
    ASSERT_FALSE(start.start_error);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(read_text(settings).starts_with(R"({"version":2,)"));
}

TEST_F(RegisteredGamesLoad, MigrationOverThePrivacyLimitKeepsEverything) {
    const std::string original = document("1", "", ids(1000, "p"), ids(100, "i"));
    write_text(settings, original);
    const auto start = load_registered_games_for_start(settings);
    EXPECT_EQ(start.start_error, kPrivacyLimitText);
    EXPECT_EQ(start.configuration.pausedCatalogIds.size(), 0u);
    EXPECT_FALSE(start.configuration.detectionEnabled);
    EXPECT_EQ(read_text(settings), original);
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(RegisteredGamesLoad, EqualBackupIsKeptAndTheSaveGoesOn) {
    const std::string original = document("1", "", "[]", R"(["a"])");
    write_text(settings, original);
    write_text(backup, original);
    const auto start = load_registered_games_for_start(settings);
    EXPECT_FALSE(start.start_error);
    EXPECT_EQ(read_text(backup), original);
    EXPECT_TRUE(read_text(settings).starts_with(R"({"version":2,)"));
}

TEST_F(RegisteredGamesLoad, ForeignBackupStopsTheMigration) {
    const std::string original = document("1", "", "[]", R"(["a"])");
    const auto prepare_cases = std::vector<std::function<void()>>{
        [&] { write_text(backup, original + " "); },
        [&] { write_text(backup, std::string(original.size(), 'x')); },
        [&] { fs::create_directory(backup); },
        [&] {
            write_text(dir.path() / "target.json", original);
            fs::create_symlink(dir.path() / "target.json", backup);
        },
    };
    for (std::size_t i = 0; i < prepare_cases.size(); ++i) {
        fs::remove_all(backup);
        fs::remove(dir.path() / "target.json");
        write_text(settings, original);
        prepare_cases[i]();
        const auto start = load_registered_games_for_start(settings);
        EXPECT_EQ(start.start_error, kBackupFailedText) << "case " << i;
        // Detection is off, but the record in memory stays migrated.
        EXPECT_FALSE(start.configuration.detectionEnabled);
        EXPECT_EQ(start.configuration.version, 2u);
        EXPECT_EQ(start.configuration.pausedCatalogIds, (std::set<std::string>{"a"}));
        EXPECT_EQ(read_text(settings), original) << "case " << i;
    }
}

TEST_F(RegisteredGamesLoad, FileChangedOrDamagedBeforeTheBackupIsNeverOverwritten) {
    const std::string original = document("1", entry("catalog:a:1", "/a", "a", true), "[]", R"(["a"])");
    enum class Outcome { Refused, BackedUpAndKept, KeptWithoutBackup };
    struct Case {
        const char* what;
        std::string at_backup;  // the file's bytes once the load has read the original
        Outcome outcome;
    };
    const Case cases[] = {
        {"no JSON", "{ this is not json", Outcome::Refused},
        {"cut short", original.substr(0, original.size() / 2), Outcome::Refused},
        {"emptied", "", Outcome::Refused},
        {"white space only", " \n", Outcome::Refused},
        {"trailing garbage", original + "x", Outcome::Refused},
        {"a byte that is no UTF-8", document("1", "", "[]", "[\"\xff\"]"), Outcome::Refused},
        {"over the size bound", original + std::string(kMaxRegisteredGamesBytes, ' '), Outcome::Refused},
        // Bytes that parse decide for themselves whether they need a backup, as on any start; the
        // save then finds them other than the load read, and keeps them.
        {"another version-1 document", document("1", "", "[]", R"(["b"])"), Outcome::BackedUpAndKept},
        {"a version-2 document", document("2", ""), Outcome::KeptWithoutBackup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(backup);
        write_text(settings, original);
        auto loaded = load_registered_games_and_bytes(settings);
        ASSERT_TRUE(loaded);
        write_text(settings, c.at_backup);
        const auto start = registered_games_start(settings, std::move(loaded));
        // The record in memory stays the one the load migrated, whatever happened to the file.
        EXPECT_EQ(start.configuration.pausedCatalogIds, (std::set<std::string>{"a"}));
        switch (c.outcome) {
            case Outcome::Refused:
                EXPECT_EQ(start.start_error, kBackupFailedText);
                EXPECT_FALSE(start.configuration.detectionEnabled);
                EXPECT_EQ(read_text(settings), c.at_backup) << "the file must stay untouched";
                EXPECT_FALSE(fs::exists(backup));
                break;
            case Outcome::BackedUpAndKept:
                EXPECT_EQ(start.start_error, kChangedSinceLoadText);
                EXPECT_FALSE(start.configuration.detectionEnabled);
                EXPECT_EQ(read_text(backup), c.at_backup);
                EXPECT_EQ(read_text(settings), c.at_backup);
                break;
            case Outcome::KeptWithoutBackup:
                EXPECT_EQ(start.start_error, kChangedSinceLoadText);
                EXPECT_FALSE(start.configuration.detectionEnabled);
                EXPECT_FALSE(fs::exists(backup));
                EXPECT_EQ(read_text(settings), c.at_backup);
                break;
        }
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, fs::exists(backup) ? 2u : 1u) << "no pending file may stay behind";
    }
}

TEST_F(RegisteredGamesLoad, AFileReplacedBetweenTheLoadAndTheSaveIsKeptAndDetectionStaysOff) {
    const std::string original = document("1", entry("catalog:a:1", "/a", "a", true), "[]", R"(["a"])");
    struct Case {
        const char* what;
        std::optional<std::string> replacement;  // none: the file is removed
        bool saved;
    };
    const Case cases[] = {
        {"a version-2 document", document("2", entry("manual:9", "/other")), false},
        {"an empty array", "[]", false},
        {"an empty object", "{}", false},
        {"the same document, written again", original, true},
        {"the same document with a space more", original + " ", false},
        {"removed", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(backup);
        write_text(settings, original);
        auto loaded = load_registered_games_and_bytes(settings);
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(preserve_registered_games_backup(settings));
        // Another program replaces the file once the backup is taken, right before the save.
        if (c.replacement) {
            write_text(settings, *c.replacement);
        } else {
            fs::remove(settings);
        }
        const auto saved = save_registered_games_over(settings, loaded->configuration, loaded->bytes);
        if (c.saved) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_TRUE(read_text(settings).starts_with(R"({"version":2,)"));
        } else {
            EXPECT_EQ(saved, fail(kChangedSinceLoadText));
            if (c.replacement) {
                EXPECT_EQ(read_text(settings), *c.replacement) << "the other program's file must stay";
            } else {
                EXPECT_FALSE(fs::exists(settings)) << "a removed file must not come back";
            }
        }
        EXPECT_EQ(read_text(backup), original);
        EXPECT_FALSE(fs::exists(dir.path() / "registered-games-v1.json.pending")) << "no pending file may stay behind";
    }

    // At the start, such a file turns detection off with the sentence, and the next start reads it.
    write_text(settings, original);
    fs::remove_all(backup);
    auto loaded = load_registered_games_and_bytes(settings);
    ASSERT_TRUE(loaded);
    const std::string replacement = document("2", entry("manual:9", "/other"));
    write_text(settings, replacement);
    const auto start = registered_games_start(settings, std::move(loaded));
    EXPECT_EQ(start.start_error, kChangedSinceLoadText);
    EXPECT_FALSE(start.configuration.detectionEnabled);
    EXPECT_EQ(read_text(settings), replacement);
    const auto next = load_registered_games_for_start(settings);
    EXPECT_FALSE(next.start_error);
    ASSERT_EQ(next.configuration.games.size(), 1u);
    EXPECT_EQ(next.configuration.games[0].id, "manual:9");
}

TEST_F(RegisteredGamesLoad, BackupOfBytesThatAreNoJsonFails) {
    write_text(settings, "{ this is not json");
    EXPECT_EQ(preserve_registered_games_backup(settings), fail(kBackupFailedText));
    EXPECT_EQ(read_text(settings), "{ this is not json");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(RegisteredGamesLoad, FailedSaveKeepsTheBackupAndTheNextStartSavesAgain) {
    const std::string original = document("1", "", "[]", R"(["a"])");
    write_text(settings, original);
    // A folder at the save's temporary path makes the save fail after the backup was written.
    fs::create_directory(dir.path() / "registered-games-v1.json.pending");
    const auto failed = load_registered_games_for_start(settings);
    EXPECT_EQ(failed.start_error, kCouldNotSaveText);
    EXPECT_FALSE(failed.configuration.detectionEnabled);
    EXPECT_EQ(read_text(backup), original);
    EXPECT_EQ(read_text(settings), original);
    fs::remove(dir.path() / "registered-games-v1.json.pending");
    const auto retried = load_registered_games_for_start(settings);
    EXPECT_FALSE(retried.start_error);
    EXPECT_EQ(read_text(backup), original);
    EXPECT_TRUE(read_text(settings).starts_with(R"({"version":2,)"));
}

TEST(RegisteredGamesLoadHelpers, AddUnsharedCatalogIds) {
    std::vector<LocalGame> games = {
        {"a", "A", "a", Source::catalog, false, "/a", "x"},
        {"b", "B", "b", Source::catalog, true, "/b", "y"},
        {"c", "C", "c", Source::manual, false, "/c", std::nullopt},
    };
    std::set<std::string> ids{"w"};
    add_unshared_catalog_ids(ids, games);
    EXPECT_EQ(ids, (std::set<std::string>{"w", "x"}));
}

TEST(RegisteredGamesBackupPaths, Names) {
    const fs::path settings = "/cfg/registered-games-v1.json";
    EXPECT_EQ(registered_games_backup_path(settings), "/cfg/registered-games-v1.pre-v2.json");
    EXPECT_EQ(registered_games_pending_backup_path("/cfg/registered-games-v1.pre-v2.json", 42, 1700000000, 5),
              "/cfg/registered-games-v1.pre-v2.json.42-1700000000000000005.pending");
    EXPECT_EQ(registered_games_pending_backup_path("/b.json", 1, 0, 7), "/b.json.1-7.pending");
    // Beyond 64 bits the nanoseconds still come out exact.
    EXPECT_EQ(registered_games_pending_backup_path("/b.json", 1, 18446744073ULL * 1000, 999999999),
              "/b.json.1-18446744073000999999999.pending");
}

TEST(RegisteredGamesBackupWrite, RefusesToReplaceAndLeavesCleanupToCaller) {
    quorvalen::testing::TempDir dir;
    const auto pending = dir.path() / "b.json.1-1.pending";
    const auto backup = dir.path() / "b.json";
    ASSERT_TRUE(write_registered_games_backup(pending, "bytes", backup));
    EXPECT_EQ(read_text(backup), "bytes");
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(write_registered_games_backup(pending, "other", backup), fail(kBackupFailedText));
    EXPECT_EQ(read_text(backup), "bytes");
    // An existing pending file is never reused, nor followed when it is a link.
    EXPECT_FALSE(write_registered_games_backup(pending, "again", dir.path() / "c.json"));
    EXPECT_EQ(read_text(pending), "other");
    fs::remove(pending);
    fs::create_symlink(dir.path() / "victim", pending);
    EXPECT_EQ(write_registered_games_backup(pending, "again", dir.path() / "c.json"), fail(kBackupFailedText));
    EXPECT_FALSE(fs::exists(dir.path() / "victim"));
    EXPECT_FALSE(fs::exists(dir.path() / "c.json"));
}

}  // namespace
}  // namespace quorvalen::game_activity
