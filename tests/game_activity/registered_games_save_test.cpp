#include "game_activity/registered_games_save.hpp"

#include <gtest/gtest.h>

#include "game_activity/registered_games_files_test_support.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::game_activity {
namespace {

using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

class RegisteredGamesSave : public ::testing::Test {
protected:
    quorvalen::testing::TempDir dir;
    fs::path folder = dir.path() / "config" / "example.quorvalen.app";
    fs::path target = folder / "registered-games-v1.json";
    fs::path pending = folder / "registered-games-v1.json.pending";

    static Configuration sample() {
        Configuration record;
        record.games.push_back({"manual:1", "Game", "game.exe", Source::manual, true, "/g/game.exe", std::nullopt});
        record.nextManualId = 2;
        return record;
    }

    // A record whose document is exactly `size` bytes long.
    static Configuration sized(std::size_t size) {
        auto record = sample();
        const std::size_t base = encode_configuration(record)->size();
        record.games[0].executablePath += std::string(size - base, 'p');
        return record;
    }
};

TEST_F(RegisteredGamesSave, CreatesMissingFoldersAndWritesTheDocument) {
    ASSERT_TRUE(save_registered_games(target, sample()));
    EXPECT_EQ(read_text(target), *encode_configuration(sample()));
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The record reads back as it was saved.
    EXPECT_EQ(json_stream_read_configuration(read_text(target))->games, sample().games);
}

TEST_F(RegisteredGamesSave, PausedIdBound) {
    auto record = sample();
    for (int i = 0; i < 1024; ++i) record.pausedCatalogIds.insert("c" + std::to_string(i));
    ASSERT_TRUE(save_registered_games(target, record));
    record.pausedCatalogIds.insert("one-more");
    fs::remove_all(dir.path() / "config");
    EXPECT_EQ(save_registered_games(target, record), fail(kPrivacyStorageFullText));
    EXPECT_FALSE(fs::exists(dir.path() / "config"));
}

TEST_F(RegisteredGamesSave, DocumentSizeBound) {
    ASSERT_EQ(encode_configuration(sized(kMaxRegisteredGamesBytes))->size(), kMaxRegisteredGamesBytes);
    ASSERT_TRUE(save_registered_games(target, sized(kMaxRegisteredGamesBytes)));
    EXPECT_EQ(fs::file_size(target), kMaxRegisteredGamesBytes);
    const std::string before = read_text(target);
    EXPECT_EQ(save_registered_games(target, sized(kMaxRegisteredGamesBytes + 1)), fail(kStorageFullText));
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(read_text(target), before);
}

TEST_F(RegisteredGamesSave, PathsWithoutAParentFolder) {
    EXPECT_EQ(save_registered_games("", sample()), fail(kStorageUnavailableText));
    EXPECT_EQ(save_registered_games("/", sample()), fail(kStorageUnavailableText));
    EXPECT_EQ(save_registered_games("registered-games-v1.json", sample()), fail(kStorageUnavailableText));
}

TEST_F(RegisteredGamesSave, FolderCreationFails) {
    write_text(dir.path() / "config", "a file where a folder belongs");
    EXPECT_EQ(save_registered_games(target, sample()), fail(kCouldNotCreateStorageText));
}

TEST_F(RegisteredGamesSave, EncodingFails) {
    auto record = sample();
    record.games[0].name = std::string("bad \xFF");
    EXPECT_EQ(save_registered_games(target, record), fail(kCouldNotEncodeText));
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(RegisteredGamesSave, LeftoverTemporaryIsEmptiedAndRewritten) {
    fs::create_directories(folder);
    write_text(pending, std::string(100000, 'z'));
    ASSERT_TRUE(save_registered_games(target, sample()));
    EXPECT_EQ(read_text(target), *encode_configuration(sample()));
    EXPECT_FALSE(fs::exists(pending));
}

TEST_F(RegisteredGamesSave, TemporaryThatCannotBeCreated) {
    fs::create_directories(pending);
    write_text(target, "old");
    EXPECT_EQ(save_registered_games(target, sample()), fail(kCouldNotSaveText));
    EXPECT_EQ(read_text(target), "old");
    EXPECT_TRUE(fs::is_directory(pending));
}

TEST_F(RegisteredGamesSave, TargetThatCannotBeReplaced) {
    fs::create_directories(target / "inside");
    EXPECT_EQ(save_registered_games(target, sample()), fail(kCouldNotReplaceText));
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(RegisteredGamesSave, SurvivesWhatIsLeftAtItsNames) {
    quorvalen::testing::expect_safe_replacement({
        .target = target,
        .temp = pending,
        .write = [&] { return save_registered_games(target, sample()); },
        .folder_at_target_text = kCouldNotReplaceText,
        .foreign_folder_text = kCouldNotCreateStorageText,
    });
}

TEST_F(RegisteredGamesSave, ReplaceFile) {
    fs::create_directories(folder);
    const auto source = folder / "source";
    write_text(source, "new");
    ASSERT_TRUE(replace_file(source, target));  // no target yet: a plain rename
    EXPECT_EQ(read_text(target), "new");
    write_text(source, "newer");
    ASSERT_TRUE(replace_file(source, target));
    EXPECT_EQ(read_text(target), "newer");
    EXPECT_FALSE(fs::exists(source));
    fs::create_directories(folder / "dir" / "x");
    write_text(source, "lost");
    EXPECT_EQ(replace_file(source, folder / "dir"), fail(kCouldNotReplaceText));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::is_directory(folder / "dir" / "x"));
}

}  // namespace
}  // namespace quorvalen::game_activity
