#include "game_activity/catalog_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"

namespace quorvalen::game_activity {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDocument =
    R"({"version":1,"games":[{"id":"g","name":"G","executableSuffixes":["\\a\\g.exe"],"icon":null,"logo":null}]})";

struct CatalogCache : ::testing::Test {
    testing::TempDir dir;
    fs::path folder = dir.path() / "config";
    fs::path cache() const { return folder / kCatalogCacheFileName; }
    void write_cache(const std::string& text) {
        fs::create_directories(folder);
        std::ofstream(cache(), std::ios::binary) << text;
    }
    std::uint64_t now = 1'700'000'000'000;
    MillisecondClock clock = [this] { return Result<std::uint64_t>(now); };
    std::string cache_text(std::uint64_t time, const std::string& catalog = kDocument) {
        return R"({"version":1,"lastUpdatedAt":)" + std::to_string(time) + R"(,"catalog":)" + catalog + "}";
    }
};

TEST_F(CatalogCache, NoCacheGivesBundledWithoutError) {
    const auto state = load_bundled_catalog(folder);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->source, "bundled");
    EXPECT_FALSE(state->lastUpdatedAt);
    EXPECT_FALSE(state->error);
    EXPECT_EQ(state->catalog.games.size(), 30u);
}

TEST_F(CatalogCache, UnusableCacheFallsBackAndStaysOnDisk) {
    const std::string unusable[] = {
        "",
        "{",
        cache_text(5).insert(1, R"("extra":1,)"),
        R"({"version":1,"version":1,"lastUpdatedAt":5,"catalog":)" + std::string(kDocument) + "}",
        R"({"version":1,"lastUpdatedAt":5})",
        R"({"version":2,"lastUpdatedAt":5,"catalog":)" + std::string(kDocument) + "}",
        cache_text(0),
        R"({"version":1,"lastUpdatedAt":-1,"catalog":)" + std::string(kDocument) + "}",
        cache_text(8'640'000'000'000'001),
        cache_text(5, R"({"version":1,"games":[]})"),
        cache_text(5) + std::string(kCatalogCacheMaxBytes + 1 - cache_text(5).size(), ' '),
    };
    for (const auto& text : unusable) {
        write_cache(text);
        const auto state = load_bundled_catalog(folder);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->source, "bundled") << text.substr(0, 80);
        EXPECT_EQ(state->error, kCatalogCacheUnusableText) << text.substr(0, 80);
        EXPECT_EQ(*read_whole_file(cache()), text);
    }
}

TEST_F(CatalogCache, StartNeverWaitsOnWhatIsNoFile) {
    fs::create_directories(folder);
    for (const auto& input : quorvalen::testing::planted_inputs()) {
        SCOPED_TRACE(input.name);
        fs::remove(cache());
        input.plant(cache());
        const auto state = load_bundled_catalog(folder);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->source, "bundled");
        EXPECT_EQ(state->error, kCatalogCacheUnusableText);
        EXPECT_TRUE(input.intact(cache()));
    }
}

TEST_F(CatalogCache, SaveSurvivesWhatIsLeftAtItsNames) {
    auto state = *load_bundled_catalog(folder);
    quorvalen::testing::expect_safe_replacement({
        .target = cache(),
        .temp = folder / kCatalogCachePendingFileName,
        .write =
            [&] {
                state.error = "force a write";
                return save_catalog_cache(state, kDocument, folder, clock);
            },
        .folder_at_target_text = kCatalogSaveText,
        .foreign_folder_text = kCatalogSaveText,
    });
}

TEST_F(CatalogCache, UsableCacheForms) {
    const std::string usable[] = {
        cache_text(1),
        cache_text(8'640'000'000'000'000),
        "[1,1," + std::string(kDocument) + "]",
        cache_text(1) + std::string(kCatalogCacheMaxBytes - cache_text(1).size(), '\n'),
    };
    for (const auto& text : usable) {
        write_cache(text);
        const auto state = load_bundled_catalog(folder);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->source, "cache") << text.substr(0, 80);
        EXPECT_FALSE(state->error);
        EXPECT_EQ(state->catalog.games.size(), 1u);
    }
}

TEST_F(CatalogCache, ApplyWritesOnceThenIsUnchangedAndRestartsWithSameRevision) {
    auto state = *load_bundled_catalog(folder);
    ASSERT_TRUE(save_catalog_cache(state, "  {\n \"version\": 1, \"games\": [[\"g\",\"G\",[\"\\\\a\\\\g.exe\"],null,null]]}\n",
                                   folder, clock));
    EXPECT_EQ(state.source, "server");
    EXPECT_EQ(state.lastUpdatedAt, now);
    EXPECT_EQ(*read_whole_file(cache()), cache_text(now));  // compact form
    EXPECT_FALSE(fs::exists(folder / kCatalogCachePendingFileName));
    const auto revision = state.revision;

    now += 1000;
    ASSERT_TRUE(save_catalog_cache(state, kDocument, folder, clock));
    EXPECT_EQ(state.lastUpdatedAt, now - 1000);  // nothing written
    EXPECT_EQ(*read_whole_file(cache()), cache_text(now - 1000));

    const auto restarted = load_bundled_catalog(folder);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->source, "cache");
    EXPECT_EQ(restarted->revision, revision);

    // Equal content after a start from the cache is still written and becomes "server".
    auto from_cache = *restarted;
    ASSERT_TRUE(save_catalog_cache(from_cache, kDocument, folder, clock));
    EXPECT_EQ(from_cache.source, "server");
    EXPECT_EQ(from_cache.lastUpdatedAt, now);
}

TEST_F(CatalogCache, FailedAppliesKeepCatalogAndSetError) {
    auto state = *load_bundled_catalog(folder);
    const auto before = state.catalog;

    EXPECT_EQ(save_catalog_cache(state, "{}", folder, clock).error(), kCatalogInvalidText);
    EXPECT_EQ(state.error, kCatalogInvalidText);
    EXPECT_EQ(save_catalog_cache(state, std::string(kCatalogDocumentMaxBytes + 1, ' '), folder, clock).error(),
              kCatalogSizeText);
    MillisecondClock broken = [] { return Result<std::uint64_t>(fail("before 1970")); };
    EXPECT_EQ(save_catalog_cache(state, kDocument, folder, broken).error(), kCatalogClockText);

    // The folder cannot be made: a file stands where it belongs.
    fs::create_directories(dir.path());
    std::ofstream(folder) << "not a folder";
    EXPECT_EQ(save_catalog_cache(state, kDocument, folder, clock).error(), kCatalogSaveText);
    EXPECT_EQ(state.error, kCatalogSaveText);
    EXPECT_EQ(state.catalog, before);
    EXPECT_EQ(state.source, "bundled");

    // The cache file is a folder: the move fails and the temporary is removed.
    fs::remove(folder);
    fs::create_directories(cache() / "occupied");
    EXPECT_EQ(save_catalog_cache(state, kDocument, folder, clock).error(), kCatalogSaveText);
    EXPECT_FALSE(fs::exists(folder / kCatalogCachePendingFileName));
    fs::remove_all(cache());

    // After failures the next valid document is written and clears the error.
    ASSERT_TRUE(save_catalog_cache(state, kDocument, folder, clock));
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.source, "server");
}

TEST_F(CatalogCache, DocumentThatWouldGrowPastTheCacheBoundIsNotWritten) {
    // Leaving out icon and logo keeps the document under 256 KiB; written back with both as null
    // it exceeds what the next start would read.
    const auto make = [](std::size_t filler) {
        std::string document = R"({"version":1,"games":[)";
        for (int i = 0; i < 256; ++i) {
            if (i > 0) document += ',';
            document += R"(["g)" + std::to_string(i) + R"(","G",[)";
            for (int s = 0; s < 4; ++s) {
                if (s > 0) document += ',';
                document += "\"\\\\" + std::string(filler, 'a') + std::to_string(i) + "\\\\" + std::to_string(s) +
                            ".exe\"";
            }
            document += "],null,null]";
        }
        return document + "]}";
    };
    std::size_t filler = 300;
    while (make(filler).size() > kCatalogDocumentMaxBytes) --filler;
    const std::string document = make(filler);
    ASSERT_LE(document.size(), kCatalogDocumentMaxBytes);
    auto state = *load_bundled_catalog(folder);
    ASSERT_TRUE(parse_catalog_document(document, "server", 1));
    const auto parsed = parse_catalog_json(document);
    ASSERT_TRUE(parsed);
    ASSERT_GT(write_catalog_cache(now, *parsed).size(), kCatalogCacheMaxBytes);
    const auto result = save_catalog_cache(state, document, folder, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kCatalogSaveText);
    EXPECT_FALSE(fs::exists(cache()));
    EXPECT_EQ(state.source, "bundled");
}

}  // namespace
}  // namespace quorvalen::game_activity
