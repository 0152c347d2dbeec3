/*
 * Checks how one cache file is written: the bytes go into a hidden temporary beside the target,
 * which then replaces the target under its final name. Temporary names are built from the final
 * name and a clock reading, and a second function must know them again so that leftovers can be
 * told from other files. Tests that care about the temporary fix the clock, which makes its name
 * known beforehand.
 */
#include "native_media_cache/media_cache_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the same reading at each call, so the test can spell out the temporary's name or occupy it
// in advance.
RealtimeClock fixed_clock(std::time_t seconds, long nanos) {
    return [=] { return std::timespec{seconds, nanos}; };
}

TEST(MediaCacheFile, TempNameCarriesNanosecondStamp) {
    // The stamp is the total number of nanoseconds, 1700000000 * 1000000000 + 5. Joining the two
    // fields as text without padding would give 17000000005 instead.
    EXPECT_EQ(media_cache_temp_name("k.bin", {1700000000, 5}), ".k.bin.1700000000000000005.tmp");
    EXPECT_EQ(media_cache_temp_name("k.bin", {1, 999999999}), ".k.bin.1999999999.tmp");
    // With zero seconds the stamp is just 42, without leading zeros.
    EXPECT_EQ(media_cache_temp_name("k.json", {0, 42}), ".k.json.42.tmp");
    EXPECT_EQ(media_cache_temp_name("k.json", {0, 0}), ".k.json.0.tmp");
}

TEST(MediaCacheFile, TempNamesOfEntryFilesAreKnownAgainAndNothingElse) {
    // A key is 64 lower-case hex digits; the tests below vary its length and case by one character
    // each.
    const std::string key(64, 'a');
    std::string upper_key = key;
    upper_key[0] = 'A';
    for (const auto& final_name : {key + ".bin", key + ".json"}) {
        // Includes the smallest stamp, a single 0, which must be recognised like any other.
        for (const std::timespec reading : {std::timespec{0, 0}, std::timespec{1700000000, 5}}) {
            EXPECT_TRUE(is_media_cache_temp_name(media_cache_temp_name(final_name, reading))) << final_name;
        }
    }
    // Each name breaks the pattern in one way or another: a stamp that is absent, empty, signed or
    // mixed with letters, a key of 63 or 65 digits or with a capital, another extension, a missing
    // dot in front, or something wrong at the end.
    const std::vector<std::string> others = {
        "." + key + ".bin.tmp",      "." + key + ".bin..tmp",     "." + key + ".bin.12a.tmp",
        "." + key + ".bin.-1.tmp",   "." + upper_key + ".bin.1.tmp", "." + key.substr(1) + ".bin.1.tmp",
        "." + key + "0.bin.1.tmp",   "." + key + ".png.1.tmp",    "." + key + ".BIN.1.tmp",
        key + ".bin.1.tmp",          "." + key + ".bin.1.tmp.x",  "." + key + ".bin.1.TMP",
        ".spool-a1B2c3.tmp",         ".tmp",                      "..tmp",
        ".x.tmp",                    key + ".bin"};
    for (const auto& name : others) {
        EXPECT_FALSE(is_media_cache_temp_name(name)) << name;
    }
}

TEST(MediaCacheFile, WritesAndReplacesLeavingNoTemporary) {
    testing::TempDir dir;
    const auto target = dir.path() / "root" / "owner" / "key.bin";
    // Neither root nor owner exists yet, so the write has to create both folders.
    ASSERT_TRUE(write_media_cache_file(target, "first"));
    ASSERT_TRUE(write_media_cache_file(target, "second, longer"));
    EXPECT_EQ(*read_whole_file(target), "second, longer");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"key.bin"});
}

TEST(MediaCacheFile, ClockBefore1970FailsWithoutTemporary) {
    testing::TempDir dir;
    const auto target = dir.path() / "key.bin";
    // Second -1 plus 999999999 nanoseconds is one nanosecond before 1970, the closest reading that
    // must still fail.
    EXPECT_EQ(write_media_cache_file(target, "x", fixed_clock(-1, 999999999)),
              fail("second time provided was later than self"));
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(MediaCacheFile, FailuresNameTheirStepAndRemoveTheTemporary) {
    testing::TempDir dir;
    // A plain file stands where the parent folder should be, so the folder cannot be created.
    std::ofstream(dir.path() / "file") << "x";
    auto no_folder = write_media_cache_file(dir.path() / "file" / "key.bin", "x");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Could not create native cache directory: File exists (os error 17)");

    // A non-empty folder under the destination name cannot be replaced by a file.
    fs::create_directories(dir.path() / "key.bin" / "inside");
    auto commit = write_media_cache_file(dir.path() / "key.bin", "x", fixed_clock(1700000000, 1));
    ASSERT_FALSE(commit);
    EXPECT_TRUE(commit.error().starts_with("Could not commit native media cache file: ")) << commit.error();
    // The failed commit leaves what stood at the destination alone, and the next check shows that
    // the temporary is gone.
    EXPECT_TRUE(fs::is_directory(dir.path() / "key.bin" / "inside"));
    EXPECT_FALSE(fs::exists(dir.path() / ".key.bin.1700000000000000001.tmp"));

    // A temporary that cannot be created (a folder already holds its name).
    fs::create_directories(dir.path() / ".other.bin.1700000000000000001.tmp");
    auto write = write_media_cache_file(dir.path() / "other.bin", "x", fixed_clock(1700000000, 1));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "Could not write native media cache temporary file: Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(dir.path() / "other.bin"));
}

TEST(MediaCacheFile, WriteSurvivesWhatIsLeftAtItsNames) {
    testing::TempDir dir;
    const auto target = dir.path() / "root" / "owner" / "key.bin";
    // The shared check gets the exact temporary path that the fixed clock will lead to, so it can
    // place things there as well as at the target before it calls write.
    testing::expect_safe_replacement({
        .target = target,
        .temp = target.parent_path() / ".key.bin.1700000000000000001.tmp",
        .write = [&] { return write_media_cache_file(target, "new", fixed_clock(1700000000, 1)); },
        .folder_at_target_text = "Could not commit native media cache file: Is a directory (os error 21)",
        .foreign_folder_text = "Could not create native cache directory: " +
                               folder_of_another_user_text(target.parent_path()),
    });
}

TEST(MediaCacheFile, RefusesDestinationsWithoutUsableName) {
    testing::TempDir dir;
    // A bare relative name has an empty parent path, so there is no folder to put the temporary
    // in.
    EXPECT_EQ(write_media_cache_file("key.bin", "x"), fail("Native media cache destination has no parent."));
    EXPECT_EQ(write_media_cache_file(dir.path() / "bad\xFF.bin", "x"), fail("Invalid native media cache filename."));
    // The last part of this path is "..", which names a folder and cannot serve as a file name.
    EXPECT_EQ(write_media_cache_file(dir.path() / "sub" / "..", "x"), fail("Invalid native media cache filename."));
}

}  // namespace
}  // namespace quorvalen
