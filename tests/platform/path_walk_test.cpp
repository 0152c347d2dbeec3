#include "platform/path_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> split(std::string_view path) { return path_names(path, "/\\"); }

// A Wine prefix with its drive, and links of every kind into it.
struct PathWalk : ::testing::Test {
    testing::TempDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::path game = root / "prefix/drive_c/Games/Game Dir/Game.exe";
    fs::path drive = root / "prefix/dosdevices/c:";

    PathWalk() {
        fs::create_directories(game.parent_path());
        std::ofstream(game) << "MZ";
        fs::create_directories(drive.parent_path());
        fs::create_symlink("../drive_c", drive);
        fs::create_symlink(root / "prefix/drive_c/Games", root / "games");  // absolute
        fs::create_symlink("Game Dir/Game.exe", root / "prefix/drive_c/Games/shortcut.exe");
        fs::create_symlink("loop-b", root / "loop-a");
        fs::create_symlink("loop-a", root / "loop-b");
        // chain-0 -> chain-1 -> ... -> chain-40 -> the game: 41 links from chain-0, 40 from chain-1.
        for (int i = 0; i < 41; ++i) {
            const auto next = i == 40 ? game.string() : "chain-" + std::to_string(i + 1);
            fs::create_symlink(next, root / ("chain-" + std::to_string(i)));
        }
    }

    std::optional<std::string> walk(const fs::path& folders, std::string_view names, LetterCase letter_case,
                                    std::size_t budget = 100'000) {
        LookupBudget lookups(budget);
        const auto parts = split(names);
        auto file = walk_to_file(folders.string(), parts, letter_case, lookups);
        if (!file) return std::nullopt;
        return file->path;
    }
};

TEST_F(PathWalk, ResolvesNamesThroughLinksToTheCanonicalPathOfARegularFile) {
    struct Case {
        const char* what;
        fs::path folders;
        std::string names;
        LetterCase letter_case;
        std::optional<std::string> expected;
    };
    const auto ignored = LetterCase::AsciiIgnored;
    const auto exact = LetterCase::Exact;
    const auto found = std::optional<std::string>(game.string());
    const Case cases[] = {
        {"exact names through the drive link", drive, "Games/Game Dir/Game.exe", exact, found},
        {"names in another letter case, where it is ignored", drive, "GAMES\\game dir\\GAME.EXE", ignored, found},
        {"names in another letter case, where it counts", drive, "GAMES/game dir/GAME.EXE", exact, std::nullopt},
        {"an absolute link among the names", root, "games/Game Dir/Game.exe", exact, found},
        {"a link in the folders", root / "games", "Game Dir/Game.exe", exact, found},
        {"a link as the last name", drive, "games/SHORTCUT.EXE", ignored, found},
        {".. leaves the folder a link led to", drive, "../drive_c/./Games/Game Dir/Game.exe", exact, found},
        {"40 links in a row", root, "chain-1", exact, found},
        {"41 links in a row", root, "chain-0", exact, std::nullopt},
        {"links in a loop", root, "loop-a", exact, std::nullopt},
        {"a missing name", drive, "Games/Other.exe", ignored, std::nullopt},
        {"a file where a folder belongs", drive, "Games/Game Dir/Game.exe/x.exe", exact, std::nullopt},
        {"a folder at the end", drive, "Games/Game Dir", exact, std::nullopt},
        {"no names", drive, "", exact, std::nullopt},
        {"relative folders", "prefix/dosdevices/c:", "Games/Game Dir/Game.exe", exact, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.folders, c.names, c.letter_case), c.expected) << c.what;

    // The file's own status comes with its path.
    LookupBudget lookups(100);
    const auto names = split("Games/Game Dir/Game.exe");
    const auto file = walk_to_file(drive.string(), names, exact, lookups);
    ASSERT_TRUE(file);
    struct stat info {};
    ASSERT_EQ(::stat(game.c_str(), &info), 0);
    EXPECT_EQ(file->info.st_ino, info.st_ino);
    EXPECT_EQ(file->info.st_dev, info.st_dev);
    EXPECT_TRUE(S_ISREG(file->info.st_mode));
}

// The exact name wins over one that differs only in letter case; any other is the one the folder holds.
TEST_F(PathWalk, TheExactNameComesFirstAndTheFoldersSpellingIsKept) {
    std::ofstream(game.parent_path() / "GAME.EXE") << "MZ";
    EXPECT_EQ(walk(drive, "games/game dir/GAME.EXE", LetterCase::AsciiIgnored),
              (game.parent_path() / "GAME.EXE").string());
    EXPECT_EQ(walk(drive, "games/game dir/Game.exe", LetterCase::AsciiIgnored), game.string());
}

// Every name looked up and every entry compared is paid for: the walk that needs n look-ups
// succeeds with n and fails with one less, whatever the kind of look-up that runs short.
TEST_F(PathWalk, AWalkFailsWhenItsLookUpsRunOut) {
    for (int filler = 0; filler < 50; ++filler) {
        std::ofstream(game.parent_path() / ("other-" + std::to_string(filler) + ".dll")) << "";
    }
    for (const char* names : {"Games/Game Dir/Game.exe", "GAMES/GAME DIR/GAME.EXE", "games/shortcut.exe"}) {
        LookupBudget plenty(100'000);
        const auto parts = split(names);
        ASSERT_TRUE(walk_to_file(drive.string(), parts, LetterCase::AsciiIgnored, plenty)) << names;
        const std::size_t needed = 100'000 - plenty.left();
        EXPECT_EQ(walk(drive, names, LetterCase::AsciiIgnored, needed), game.string()) << names;
        EXPECT_EQ(walk(drive, names, LetterCase::AsciiIgnored, needed - 1), std::nullopt) << names;
    }
}

}  // namespace
}  // namespace quorvalen
