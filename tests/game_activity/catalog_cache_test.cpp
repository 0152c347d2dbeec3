/*
 * Checks which catalog a start uses and what happens when a new document is applied and cached.
 * Loading takes the cache file when it is usable and the bundled catalog otherwise. Saving updates
 * the state passed to it and writes the cache record by way of a pending file. The tests therefore
 * compare the state, the returned error and the bytes on disk, and often load again after a save
 * to see what a restart would find. The fixture's folder does not exist until a test or a save
 * makes it, and its clock reads a number that a test can change.
 */
#include "game_activity/catalog_cache.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"
#include "support/system_error.hpp"

namespace quorvalen::game_activity {
namespace {

namespace fs = std::filesystem;

// This is already the compact form that a save writes, with its members in written order and the
// absent icon and logo as null. The byte comparisons with cache_text rely on that, so changing the
// spacing or order here would break them.
constexpr const char* kDocument =
    R"({"version":1,"games":[{"id":"g","name":"G","executableSuffixes":["\\a\\g.exe"],"icon":null,"logo":null}]})";

// The order of the members matters: folder is initialised from dir, so dir has to be declared
// first.
struct CatalogCache : ::testing::Test {
    testing::TempDir dir;
    fs::path folder = dir.path() / "config";
    fs::path cache() const { return folder / kCatalogCacheFileName; }
    void write_cache(const std::string& text) {
        fs::create_directories(folder);
        std::ofstream(cache(), std::ios::binary) << text;
    }
    std::uint64_t now = 1'700'000'000'000;
    // The lambda reads now through this at each call, so a test that changes now sets the time of
    // the next save.
    MillisecondClock clock = [this] { return Result<std::uint64_t>(now); };
    // Builds the record byte for byte as a save writes it: version, time, then the catalog text
    // unquoted. A catalog that is itself invalid can be passed to make a record with only that
    // part wrong.
    std::string cache_text(std::uint64_t time, const std::string& catalog = kDocument) {
        return R"({"version":1,"lastUpdatedAt":)" + std::to_string(time) + R"(,"catalog":)" + catalog + "}";
    }
};

TEST_F(CatalogCache, NoCacheGivesBundledWithoutError) {
    // The folder itself is still missing here. That counts as having no cache, not as an error.
    const auto state = load_bundled_catalog(folder);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->source, "bundled");
    EXPECT_FALSE(state->lastUpdatedAt);
    EXPECT_FALSE(state->error);
    EXPECT_EQ(state->catalog.games.size(), 30u);
}

TEST_F(CatalogCache, UnusableCacheFallsBackAndStaysOnDisk) {
    // Each record has its own defect: no text, cut-off text, an unknown member (inserted just
    // after the opening brace), a repeated member, a missing catalog, a wrong version, a time of
    // zero, below zero or one past the limit, and a catalog without games. The last is a good
    // record padded with spaces to kCatalogCacheMaxBytes + 1, so only its size can be the reason
    // it is refused.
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
        // The rejected file has to keep its exact bytes, since loading only reads and leaves
        // replacement to a later save.
        EXPECT_EQ(*read_whole_file(cache()), text);
    }
}

TEST_F(CatalogCache, StartNeverWaitsOnWhatIsNoFile) {
    fs::create_directories(folder);
    for (const auto& input : quorvalen::testing::planted_inputs()) {
        SCOPED_TRACE(input.name);
        // Clears what the previous round planted. In the first round nothing is there, which
        // fs::remove reports as false without throwing.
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
                // A state that came from the server, has equal content and holds no error is left
                // unwritten. The error set here keeps repeated calls on the same state from ending
                // early that way.
                state.error = "force a write";
                return save_catalog_cache(state, kDocument, folder, clock);
            },
        .folder_at_target_text = std::string(kCatalogSaveFailedText) + " Is a directory (os error 21).",
        .foreign_folder_text = std::string(kCatalogSaveFailedText) + " " + folder_of_another_user_text(folder),
    });
}

TEST_F(CatalogCache, UsableCacheForms) {
    // These sit on the accepted side of the limits: the smallest and largest times, and a good
    // record padded to exactly kCatalogCacheMaxBytes. The third shows that a record may also be an
    // array of version, time and catalog.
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
    // The same catalog as kDocument, but with white space and with the game as an array of its
    // values. The file must still come out in the compact object form.
    ASSERT_TRUE(save_catalog_cache(state, "  {\n \"version\": 1, \"games\": [[\"g\",\"G\",[\"\\\\a\\\\g.exe\"],null,null]]}\n",
                                   folder, clock));
    EXPECT_EQ(state.source, "server");
    EXPECT_EQ(state.lastUpdatedAt, now);
    EXPECT_EQ(*read_whole_file(cache()), cache_text(now));  // compact form
    EXPECT_FALSE(fs::exists(folder / kCatalogCachePendingFileName));
    const auto revision = state.revision;

    // Moving the clock makes a second write visible: it would put a time 1000 higher into both the
    // state and the file.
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

    // The document lacks both version and games, so it fails before anything is written.
    EXPECT_EQ(save_catalog_cache(state, "{}", folder, clock).error(), kCatalogInvalidText);
    EXPECT_EQ(state.error, kCatalogInvalidText);
    // Spaces alone are not a valid document either, so getting the size text shows that the length
    // is checked before the content.
    EXPECT_EQ(save_catalog_cache(state, std::string(kCatalogDocumentMaxBytes + 1, ' '), folder, clock).error(),
              kCatalogSizeText);
    MillisecondClock broken = [] { return Result<std::uint64_t>(fail("before 1970")); };
    EXPECT_EQ(save_catalog_cache(state, kDocument, folder, broken).error(), kCatalogClockText);

    // The folder cannot be made: a file stands where it belongs.
    fs::create_directories(dir.path());
    std::ofstream(folder) << "not a folder";
    const std::string no_folder = std::string(kCatalogSaveFailedText) + " File exists (os error 17).";
    EXPECT_EQ(save_catalog_cache(state, kDocument, folder, clock).error(), no_folder);
    EXPECT_EQ(state.error, no_folder);
    // Four failures in a row have left the catalog and its source alone; only the error has
    // changed.
    EXPECT_EQ(state.catalog, before);
    EXPECT_EQ(state.source, "bundled");

    // The cache file is a folder: the move fails and the temporary is removed.
    fs::remove(folder);
    // Makes the cache path a folder with something in it, so a file cannot be renamed over it.
    fs::create_directories(cache() / "occupied");
    EXPECT_EQ(save_catalog_cache(state, kDocument, folder, clock).error(),
              std::string(kCatalogSaveFailedText) + " Is a directory (os error 21).");
    EXPECT_FALSE(fs::exists(folder / kCatalogCachePendingFileName));
    fs::remove_all(cache());

    // After failures the next valid document is written and clears the error.
    ASSERT_TRUE(save_catalog_cache(state, kDocument, folder, clock));
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.source, "server");
}

// The largest catalog the download bound admits, in the form whose written form grows the most:
// the catalog and each of its 256 games as arrays of their values, 1024 suffixes padded so that
// the document is exactly at the bound.
std::string largest_catalog_document() {
    constexpr std::size_t kSuffixes = 4 * kCatalogMaxGames;
    // Builds the whole document with the given number of filler bytes spread over its suffixes.
    const auto make = [](std::size_t padding) {
        std::string document = R"([1,"r",[)";
        for (std::size_t i = 0; i < kCatalogMaxGames; ++i) {
            if (i > 0) document += ',';
            document += R"(["g)" + std::to_string(i) + R"(","G",[)";
            for (std::size_t s = 0; s < 4; ++s) {
                const std::size_t slot = i * 4 + s;
                // Shares the padding evenly, giving one more byte to the first slots until the
                // remainder is used up. With 2050 bytes over 1024 slots, slots 0 and 1 get 3 and
                // the other 1022 get 2, which adds up to 2050.
                const std::size_t pad = padding / kSuffixes + (slot < padding % kSuffixes ? 1 : 0);
                if (s > 0) document += ',';
                // The game and suffix numbers keep every suffix distinct, because a catalog with
                // duplicates would be refused. The four backslashes in the source become two in
                // the document, which JSON reads as one.
                document += "\"\\\\" + std::string(pad, 'a') + "d" + std::to_string(i) + "\\\\" + std::to_string(s) +
                            ".exe\"";
            }
            document += "],null,null]";
        }
        return document + "]]";
    };
    // The unpadded document gives the fixed cost, and the rest of the bound becomes padding. Each
    // filler character is one byte that needs no escape, so the size comes out exact.
    return make(kCatalogDocumentMaxBytes - make(0).size());
}

TEST_F(CatalogCache, LargestCatalogTheDownloadBoundAdmitsIsAppliedAndCached) {
    const std::string document = largest_catalog_document();
    ASSERT_EQ(document.size(), kCatalogDocumentMaxBytes);
    now = kCatalogCacheMaxTime;  // the longest time the record may hold
    auto state = *load_bundled_catalog(folder);
    // The error is dereferenced only if the save fails, when it is set.
    ASSERT_TRUE(save_catalog_cache(state, document, folder, clock)) << *state.error;
    EXPECT_EQ(state.source, "server");
    EXPECT_FALSE(state.error);
    // The written form grows by every member name: the cache bound holds it with not a byte to spare.
    EXPECT_EQ(fs::file_size(cache()), kCatalogCacheMaxBytes);

    const auto restarted = load_bundled_catalog(folder);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->source, "cache");
    EXPECT_FALSE(restarted->error);
    EXPECT_EQ(restarted->revision, state.revision);
    EXPECT_EQ(restarted->catalog, state.catalog);
    EXPECT_EQ(restarted->catalog.games.size(), kCatalogMaxGames);
}

// The three refusals for permissions or a read-only file system give one fixed text without the
// cause. Any other cause tried here is appended to the general failure text.
TEST(CatalogCacheFailureText, NamesTheCauseAndAdvisesOnPermissionsOnlyWhenTheFileSystemRefusedThem) {
    const std::string prefix = std::string(kCatalogSaveFailedText) + " ";
    const struct {
        std::string cause;
        std::string text;
    } cases[] = {
        {system_error_text(EACCES), kCatalogSaveText},
        {system_error_text(EPERM), kCatalogSaveText},
        {system_error_text(EROFS), kCatalogSaveText},
        {system_error_text(ENOSPC), prefix + "No space left on device (os error 28)."},
        {system_error_text(EDQUOT), prefix + "Disk quota exceeded (os error 122)."},
        {system_error_text(EIO), prefix + "Input/output error (os error 5)."},
        {"The folder /f does not belong to this user.", prefix + "The folder /f does not belong to this user."},
        {kCatalogTooLargeForCacheText, prefix + kCatalogTooLargeForCacheText},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog_save_failure_text(c.cause), c.text) << c.cause;
}

TEST_F(CatalogCache, WriteTheFileSystemRefusesForWantOfPermissionSaysSo) {
    auto state = *load_bundled_catalog(folder);
    fs::create_directories(folder);
    // The save runs in a child process, where failed expectations would not reach this one, so its
    // outcome comes back as text through this pipe.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither reports test results of its own nor runs the
    // destructors of the fixture it shares a copy of.
    if (child == 0) {
        // Root passes every permission check, so the write is tried as another user.
        constexpr uid_t kNobody = 65534;
        ::close(report[0]);
        // The order is needed: opening the outer folder for passage, handing over the inner one
        // and dropping groups all take root's rights, which setresuid gives up last. When not
        // started as root, the whole step is skipped.
        if (::getuid() == 0 && (::chmod(dir.path().c_str(), 0711) != 0 ||
                                ::chown(folder.c_str(), kNobody, kNobody) != 0 || ::setgroups(0, nullptr) != 0 ||
                                ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(2);
        }
        // The owner keeps read and search rights but loses write, so the pending file cannot be
        // created in the folder.
        if (::chmod(folder.c_str(), 0500) != 0) ::_exit(3);
        const auto saved = save_catalog_cache(state, kDocument, folder, clock);
        const std::string text = saved ? "saved" : saved.error() + "|" + state.error.value_or("");
        const bool sent = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    // Reads until the end of the pipe, which comes only because this process has closed its own
    // write end. Reading before waitpid also means the child cannot get stuck on a full pipe.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The codes 2, 3 and 4 tell a failed change of user, a failed chmod and a failed report apart.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, std::string(kCatalogSaveText) + "|" + kCatalogSaveText);
    EXPECT_FALSE(fs::exists(cache()));
}

}  // namespace
}  // namespace quorvalen::game_activity
