/*
 * Runs the store, lookup, read, remove and info commands of the native media cache against a
 * temporary app-data folder, and checks both the replies and the files left on disk. An entry is a
 * pair in its owner's folder: a .bin body and a .json metadata file that share one key, the
 * SHA-256 of the canonical URL. The fixture works out those paths on its own, so a change in
 * naming shows up as a failure here. Clocks are passed in with scripted readings, and a bad
 * reading stops a store at a chosen step. The tests depend on the store's order: old metadata goes
 * first, then the body is written, then the new metadata.
 */
#include "native_media_cache/media_cache_commands.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <latch>

#include "config/deployment_settings.hpp"
#include "native_media_cache/media_owner_lock.hpp"
#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"
#include "support/sha256.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

const std::string kAppHost(deployment::host_main_app);
const std::string kMediaHost(deployment::host_main_download);
const std::string kPageUrl = "https://" + kAppHost + ":8443/media/a.png?token=t&b=2&a=1#frag";
// What kPageUrl is reduced to: the app host becomes the media host, the port, token and fragment
// are dropped, and the query is sorted, so b=2&a=1 turns into a=1&b=2.
const std::string kCanonicalUrl = "https://" + kMediaHost + "/media/a.png?a=1&b=2";
constexpr std::timespec kNow{1700000000, 123456789};
// kNow in whole milliseconds: 1700000000 * 1000 + 123456789 / 1000000 = 1700000000123, with the
// rest of the nanoseconds cut off.
constexpr std::uint64_t kNowMs = 1700000000123;

using Lookup = Result<std::optional<NativeMediaCacheEntry>>;
// Whole Results are compared, so these two build the successful replies. A miss is a success that
// holds no entry, not an error.
Lookup hit(const NativeMediaCacheEntry& entry) { return std::optional(entry); }
Lookup miss() { return std::optional<NativeMediaCacheEntry>(); }

// Hands out the readings in turn; a reading before 1970 makes that call fail.
RealtimeClock clock_of(std::vector<std::timespec> readings) {
    // List and counter sit behind shared pointers, so a copy of the clock goes on from where the
    // other copy stopped.
    auto shared = std::make_shared<std::vector<std::timespec>>(std::move(readings));
    auto next = std::make_shared<std::size_t>(0);
    // Once the list runs out its last reading repeats: two readings asked three times give indices
    // 0, 1, 1. The list must not be empty, since size() - 1 would then wrap around.
    return [shared, next] { return (*shared)[std::min((*next)++, shared->size() - 1)]; };
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with literal lists.
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and no entries from another.
class MediaCacheCommands : public ::testing::Test {
protected:
    fs::path cache_root() const { return *paths_.app_local_data_dir() / "media-cache-v1"; }
    fs::path owner_folder(std::string_view owner = "owner") const {
        // The folder name is the first 32 of the 64 hex digits of the owner's hash, so the owner
        // id itself does not appear in the path.
        return cache_root() / sha256_hex(owner).substr(0, 32);
    }
    fs::path body_path() const { return owner_folder() / (sha256_hex(kCanonicalUrl) + ".bin"); }
    fs::path metadata_path() const { return owner_folder() / (sha256_hex(kCanonicalUrl) + ".json"); }

    static MediaHeaders headers(std::string url = kPageUrl, std::string owner = "owner") {
        return {{"x-quorvalen-media-url", std::move(url)}, {"x-quorvalen-owner-id", std::move(owner)}};
    }

    // Each call builds a new context with a clock of its own. With the default clock all readings
    // are kNow, so stamps and times can be predicted.
    MediaCacheContext cache(RealtimeClock clock = clock_of({kNow})) const {
        return {paths_, built_in_media_hosts(), std::move(clock)};
    }

    Result<NativeMediaCacheEntry> store(std::string bytes, MediaHeaders with = headers(),
                                        RealtimeClock clock = clock_of({kNow})) {
        return store_media_cache_entry(cache(std::move(clock)), RawBytes{std::move(bytes)}, with);
    }

    // Always asks for kPageUrl under "owner"; nullopt means that no particular size is expected.
    Result<std::optional<NativeMediaCacheEntry>> lookup(std::optional<std::uint64_t> expected = std::nullopt) {
        return find_media_cache_entry(cache(), kPageUrl, "owner", expected);
    }

    // What a read streams to the page.
    Result<std::string> read(std::string_view url = kPageUrl, std::string_view owner = "owner",
                             std::optional<std::uint64_t> expected = std::nullopt) {
        auto file = read_media_cache_entry(cache(), url, owner, expected);
        if (!file) return fail(file.error());
        return testing::streamed_bytes(*file);
    }

    // Must stay above paths_, which is initialised from its path; members are constructed in the
    // order of their declaration.
    testing::TempDir dir_;
    testing::TestPaths paths_{dir_.path()};
};

TEST_F(MediaCacheCommands, StoreLookupReadRoundTrip) {
    // The blanks around the owner are trimmed before hashing, since the files turn up below in the
    // folder of plain "owner".
    auto with = headers(kPageUrl, "  owner\t");
    with["x-quorvalen-content-type"] = "image%2Fpng";
    // The body "twelve bytes" is 12 bytes long, so a size read as 12 agrees with it.
    with["x-quorvalen-expected-size"] = "+12";
    auto stored = store("twelve bytes", with);
    ASSERT_TRUE(stored) << stored.error();
    const NativeMediaCacheEntry expected{kCanonicalUrl, "image/png", 12, kNowMs};
    EXPECT_EQ(*stored, expected);
    // Exactly the pair: a temporary left over from either write would show up here as a third
    // name.
    EXPECT_EQ(names_in(owner_folder()),
              (std::vector<std::string>{sha256_hex(kCanonicalUrl) + ".bin", sha256_hex(kCanonicalUrl) + ".json"}));
    EXPECT_EQ(*read_whole_file(metadata_path()), *media_entry_to_json_bytes(expected));

    // Another admitted spelling of the same file finds the same entry.
    const std::string other_spelling = "https://user:pw@" + kMediaHost + "/media/a.png?b=2&mt=1&a=1";
    // The user info and the mt parameter do not reach the canonical URL, and the query order makes
    // no difference, so the key is the same.
    EXPECT_EQ(find_media_cache_entry(cache(), other_spelling, "owner", 12), hit(expected));
    // An expected size of 0 counts as no expectation: the entry holds 12 bytes and is still found.
    EXPECT_EQ(lookup(0), hit(expected));
    EXPECT_EQ(read(), std::string("twelve bytes"));

    // An expected size one byte off is a miss: null for lookup, the miss code for read.
    EXPECT_EQ(lookup(13), miss());
    EXPECT_EQ(read(kPageUrl, "owner", 13), fail("NATIVE_MEDIA_CACHE_MISS"));
    // The owner is part of the path, so the same URL under another owner leads to a different
    // folder.
    EXPECT_EQ(read(kPageUrl, "other owner"), fail("NATIVE_MEDIA_CACHE_MISS"));
}

TEST_F(MediaCacheCommands, StoreTestsInTheOrderOfItsSteps) {
    struct Case {
        InvokePayload payload;
        MediaHeaders headers;
        std::string error;
    };
    // Some cases break two rules at once, and the error shows which is tested first: an empty body
    // without headers is answered with the missing URL header. The raw bytes C3 A9 make a header
    // invalid as it stands, while "%FF" is plain ASCII that only turns into bad UTF-8 when
    // decoded.
    const Case cases[] = {
        {Json::object(), {}, "Native media cache store requires a raw byte payload."},
        {RawBytes{""}, {}, "Missing native media cache header: x-quorvalen-media-url"},
        {RawBytes{""}, {{"x-quorvalen-media-url", kPageUrl}}, "Missing native media cache header: x-quorvalen-owner-id"},
        {RawBytes{"x"}, headers("https://" + kAppHost + "/\xC3\xA9"), "Invalid native media cache header: x-quorvalen-media-url"},
        {RawBytes{"x"}, headers(kPageUrl, "%FF"), "Native media cache header is not valid UTF-8."},
        // The body rules come before the URL rules.
        {RawBytes{""}, headers("http://elsewhere.example/a"), "Refusing to store an empty native media file."},
        {RawBytes{"x"}, headers("http://" + kAppHost + "/a"), "Only HTTPS media URLs can be cached."},
        {RawBytes{"x"}, headers(kPageUrl, "   "), "Invalid native media cache owner."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store_media_cache_entry(cache(), c.payload, c.headers), fail(c.error)) << c.error;
    }
    auto mismatch = headers();
    mismatch["x-quorvalen-expected-size"] = "13";
    EXPECT_EQ(store("twelve bytes", mismatch), fail("Native media size mismatch: expected 13, received 12."));
    // None of the refused stores, not even the size mismatch, got as far as creating the cache
    // root.
    EXPECT_FALSE(fs::exists(cache_root()));
}

TEST_F(MediaCacheCommands, ContentTypeAndExpectedSizeNeverFailTheStoreWhenUnusable) {
    // None of these is taken as a size to compare with, or the 12-byte body would be refused as a
    // mismatch. The last one is 2^64, one more than a 64-bit unsigned integer can hold.
    for (const char* size : {"0", "-5", "12a", " 12", "18446744073709551616"}) {
        auto with = headers();
        with["x-quorvalen-expected-size"] = size;
        // A content type of nothing but blanks falls back to application/octet-stream.
        with["x-quorvalen-content-type"] = " \t ";
        auto stored = store("twelve bytes", with);
        ASSERT_TRUE(stored) << size << ": " << stored.error();
        EXPECT_EQ(stored->content_type, "application/octet-stream");
    }
}

TEST_F(MediaCacheCommands, StoreReplacesAnEarlierEntry) {
    ASSERT_TRUE(store("first"));
    // A second later than the first store, so modifiedMs must come out as 1700000001 * 1000 + 0.
    auto second = store("second entry", headers(), clock_of({{1700000001, 0}}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->modified_ms, 1700000001000u);
    EXPECT_EQ(lookup(), hit(*second));
    EXPECT_EQ(read(), std::string("second entry"));
    EXPECT_EQ(names_in(owner_folder()).size(), 2u);
}

TEST_F(MediaCacheCommands, OldMetadataThatCannotBeRemovedStopsTheStoreBeforeTheBody) {
    ASSERT_TRUE(store("old bytes!"));
    fs::remove(metadata_path());
    // A folder that is not empty now stands where the metadata file was, so the store cannot
    // delete it in the way it deletes a file.
    fs::create_directories(metadata_path() / "inside");
    EXPECT_EQ(store("new bytes!"), fail("Could not replace native media cache file: Is a directory (os error 21)"));
    // The old body is unchanged, which shows that the old metadata is dealt with before the new
    // body is put in place.
    EXPECT_EQ(*read_whole_file(body_path()), "old bytes!");
}

TEST_F(MediaCacheCommands, ClockBefore1970FailsTheStore) {
    // The one reading repeats, so the store already fails at its first use of the clock.
    EXPECT_EQ(store("x", headers(), clock_of({{-1, 0}})), fail("second time provided was later than self"));
    EXPECT_EQ(lookup(), miss());
}

// The store readings: the body's temporary name, modifiedMs, the metadata's temporary name.
TEST_F(MediaCacheCommands, FailedMetadataWriteLeavesNoBodyAndNoStaleEntry) {
    ASSERT_TRUE(store("old bytes!"));
    // The first two readings are good and the third is not, so the store breaks off when the new
    // body is already in place and the metadata is about to be written.
    const auto failed = store("new bytes!", headers(), clock_of({kNow, kNow, {-1, 0}}));
    EXPECT_EQ(failed, fail("second time provided was later than self"));
    // The failed store takes its own body away again. The old metadata had gone before the body
    // was written, so nothing of either entry is left.
    EXPECT_FALSE(fs::exists(body_path()));
    EXPECT_FALSE(fs::exists(metadata_path()));
    EXPECT_TRUE(names_in(owner_folder()).empty());
    EXPECT_EQ(lookup(), miss());
}

TEST_F(MediaCacheCommands, StoreStoppedAfterTheBodyNeverPairsItWithOldMetadata) {
    // Same length, so only the missing record keeps the new bytes from passing as the old entry.
    ASSERT_TRUE(store("old bytes!"));
    // Here the second reading fails, the one for modifiedMs, after the body has been committed and
    // before any metadata exists.
    EXPECT_FALSE(store("new bytes!", headers(), clock_of({kNow, {-1, 0}})));
    // Unlike a failed metadata write, this stop leaves the new body behind. That does no harm
    // because a body without metadata is not an entry.
    EXPECT_EQ(*read_whole_file(body_path()), "new bytes!");
    EXPECT_FALSE(fs::exists(metadata_path()));
    EXPECT_EQ(lookup(), miss());
    EXPECT_EQ(read(), fail("NATIVE_MEDIA_CACHE_MISS"));
}

TEST_F(MediaCacheCommands, ConcurrentStoresOfOneEntryLeaveOneStoreWholeBytesAndRecord) {
    // Same length, so only the content type tells whose record stands beside whose bytes.
    const std::string a(256 * 1024, 'A');
    const std::string b(256 * 1024, 'B');
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Both threads meet at the latch before they call the store, which makes their writes
        // likely to overlap in each round.
        std::latch go(2);
        auto store_as = [&](const std::string& bytes, const char* type, std::timespec reading) {
            auto with = headers();
            with["x-quorvalen-content-type"] = type;
            go.arrive_and_wait();
            return store_media_cache_entry(cache(clock_of({reading})), RawBytes{bytes}, with);
        };
        // A future from std::async waits in its destructor, and both are declared after the latch.
        // Even if an ASSERT returns early, the threads finish before the latch they refer to is
        // destroyed.
        auto png = std::async(std::launch::async, store_as, std::cref(a), "image%2Fpng", kNow);
        // The different nanosecond gives this store other temporary names than the first one: the
        // stamps end in 000000001 and 123456789.
        auto jpeg = std::async(std::launch::async, store_as, std::cref(b), "image%2Fjpeg", std::timespec{kNow.tv_sec, 1});
        ASSERT_TRUE(png.get());
        ASSERT_TRUE(jpeg.get());
        const auto entry = lookup();
        ASSERT_TRUE(entry && *entry);
        const auto bytes = read();
        ASSERT_TRUE(bytes);
        // The bytes decide which type must be on record. Bytes of neither store give "mixed
        // bytes", which matches no content type used here, so the assertion fails and shows it.
        ASSERT_EQ(*bytes == a ? "image/png" : *bytes == b ? "image/jpeg" : "mixed bytes", (*entry)->content_type);
    }
    EXPECT_EQ(names_in(owner_folder()).size(), 2u);  // no temporary left behind
}

// Sleeps pass at once and move the clock on.
class SteppingClock final : public WaitClock {
public:
    SteadyTime now() const override { return now_; }
    // Returns at once with the clock moved to the deadline; max keeps a deadline already past from
    // turning the clock back.
    void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, SteadyTime deadline) override {
        now_ = std::max(now_, deadline);
    }
    void notify_all(std::condition_variable&) override {}
    void sleep_for(std::chrono::milliseconds duration) override {
        now_ += duration;
        slept += duration;
    }
    // Adds up only what was asked of sleep_for, so a test can compare the whole wait with the
    // allowed patience.
    std::chrono::milliseconds slept{0};

private:
    SteadyTime now_{};
};

TEST_F(MediaCacheCommands, StoresAndRemovalsWaitForTheOwnerLockTenSecondsAtMost) {
    ASSERT_TRUE(store("old bytes!"));
    // Another program holds the lock: flock belongs to an open folder, even within one process.
    FileDescriptor other(::open(owner_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    const auto clock = std::make_shared<SteppingClock>();
    auto waiting = cache();
    // With the stepping clock the full wait for the lock costs no real time.
    waiting.waits = clock;
    EXPECT_EQ(store_media_cache_entry(waiting, RawBytes{"new bytes!"}, headers()), fail(std::string(kOwnerLockBusyText)));
    // The sum of the sleeps equals the patience exactly, so the last sleep does not run past the
    // limit.
    EXPECT_EQ(clock->slept, kOwnerLockPatience);
    EXPECT_EQ(remove_media_cache_entry(waiting, kPageUrl, "owner"), fail(std::string(kOwnerLockBusyText)));
    // Readers take no lock, and nothing was changed.
    EXPECT_EQ(read(), std::string("old bytes!"));

    // Once the worker is told to stop, nothing waits.
    CancelFlag stop;
    stop.raise();
    // The flag is raised before the call and the lock is still held, so the store must give up
    // without one sleep, and with a text that differs from the busy one.
    waiting.stop = &stop;
    clock->slept = {};
    EXPECT_EQ(store_media_cache_entry(waiting, RawBytes{"new bytes!"}, headers()), fail(std::string(kOwnerLockStoppedText)));
    EXPECT_EQ(clock->slept, std::chrono::milliseconds(0));

    // With the lock released an ordinary store succeeds, so the refusals above came from the lock
    // alone.
    ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
    EXPECT_TRUE(store("new bytes!"));
    EXPECT_EQ(read(), std::string("new bytes!"));
}

TEST_F(MediaCacheCommands, StoresAndRemovalsClearTheTemporariesOfInterruptedWrites) {
    const std::string key = sha256_hex(kCanonicalUrl);
    const std::string other_key = sha256_hex("https://" + kMediaHost + "/other.png");
    // The shape is a dot, a 64-digit key, .bin or .json, a number and .tmp. The last name belongs
    // to another entry, because cleaning covers the owner's whole folder and not just the entry at
    // hand.
    const std::vector<std::string> stale = {"." + key + ".bin.1700000000123456789.tmp", "." + key + ".json.5.tmp",
                                            "." + other_key + ".bin.42.tmp"};
    // Names writes never give, and a folder: none of them is the cache's to remove.
    const std::vector<std::string> foreign = {"." + key + ".bin.tmp", "." + key + ".bin.12a.tmp", "." + key + ".png.1.tmp",
                                              ".spool-a1B2c3.tmp", "notes.tmp"};
    // A folder whose name fits the pattern exactly; it stays because only its kind sets it apart.
    const std::string folder_name = "." + other_key + ".json.7.tmp";
    const fs::path other_owner = owner_folder("other owner");
    for (const bool by_store : {true, false}) {
        SCOPED_TRACE(by_store ? "store" : "remove");
        // The second pass must not see what the first one cleaned or stored.
        fs::remove_all(cache_root());
        fs::create_directories(owner_folder());
        fs::create_directories(other_owner);
        for (const auto& name : stale) testing::put_file(owner_folder() / name, "partial");
        for (const auto& name : foreign) testing::put_file(owner_folder() / name, "kept");
        fs::create_directories(owner_folder() / folder_name);
        testing::put_file(other_owner / stale[0], "another owner's");

        // Looking does not clean.
        EXPECT_EQ(lookup(), miss());
        ASSERT_TRUE(media_cache_info(cache(), "owner"));
        // Still everything that was planted: 3 stale names, 5 foreign ones and the folder make 9.
        EXPECT_EQ(names_in(owner_folder()).size(), stale.size() + foreign.size() + 1);

        if (by_store) {
            ASSERT_TRUE(store("bytes"));
        } else {
            // Clearing temporaries does not count as a removal, so the reply is false although
            // files were deleted.
            EXPECT_EQ(remove_media_cache_entry(cache(), kPageUrl, "owner"), false);
        }
        std::vector<std::string> expected = foreign;
        expected.push_back(folder_name);
        if (by_store) {
            expected.push_back(key + ".bin");
            expected.push_back(key + ".json");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(owner_folder()), expected);
        // The same stale name in another owner's folder survives, since cleaning is limited to the
        // owner of the command.
        EXPECT_EQ(names_in(other_owner), std::vector<std::string>{stale[0]});
    }
}

TEST_F(MediaCacheCommands, LookupJudgesStoredPairs) {
    const NativeMediaCacheEntry entry{kCanonicalUrl, "image/png", 5, 1};
    // Rebuilds the owner folder with just this pair and looks it up. Each unnamed ofstream closes
    // at the end of its statement, so the bytes are on disk before the lookup.
    const auto pair_with = [&](std::string body, std::string metadata) {
        fs::remove_all(owner_folder());
        fs::create_directories(owner_folder());
        std::ofstream(body_path()) << body;
        std::ofstream(metadata_path()) << metadata;
        return lookup();
    };
    const std::string valid = *media_entry_to_json_bytes(entry);
    EXPECT_EQ(pair_with("12345", valid), hit(entry));
    // Member order, white space and unknown members do not matter, so a record laid out
    // differently is still a hit.
    EXPECT_EQ(pair_with("12345", "{\n  \"modifiedMs\": 1,\n  \"extra\": [true],\n  \"size\": 5,\n  \"contentType\": "
                                 "\"image/png\",\n  \"canonicalUrl\": \"" + kCanonicalUrl + "\"\n}\n"),
              hit(entry));

    std::string upper_case_url = kCanonicalUrl;
    // The file names still carry the right key, but the URL recorded inside differs in the case of
    // one letter and must match exactly.
    upper_case_url[upper_case_url.find("media")] = 'M';
    // The record says 5 bytes, so bodies of 4 and 6 are both misses. The size 5.0 equals 5 but is
    // not written as an integer, and a repeated size is refused even when both values agree. Each
    // of these is a miss and not an error.
    const std::pair<std::string, std::string> absent[] = {
        {"1234", valid},
        {"123456", valid},
        {"12345", *media_entry_to_json_bytes({upper_case_url, "image/png", 5, 1})},
        {"12345", R"({"canonicalUrl":")" + kCanonicalUrl + R"(","contentType":"t","size":5.0,"modifiedMs":1})"},
        {"12345", R"({"canonicalUrl":")" + kCanonicalUrl + R"(","contentType":"t","size":-1,"modifiedMs":1})"},
        {"12345", R"({"canonicalUrl":")" + kCanonicalUrl + R"(","contentType":"t","size":5,"size":5,"modifiedMs":1})"},
        {"12345", ""},
    };
    for (const auto& [body, metadata] : absent) {
        EXPECT_EQ(pair_with(body, metadata), miss()) << body << " " << metadata;
    }

    // A folder in place of either file.
    for (const auto& path : {body_path(), metadata_path()}) {
        // Called only to plant a valid pair; one half is then swapped for a folder.
        pair_with("12345", valid);
        fs::remove(path);
        fs::create_directories(path);
        EXPECT_EQ(lookup(), miss()) << path;
    }
}

TEST_F(MediaCacheCommands, LookupAndReadNeverWaitOnWhatIsNoFile) {
    const std::string valid = *media_entry_to_json_bytes({kCanonicalUrl, "image/png", 5, 1});
    for (const auto& input : testing::planted_inputs()) {
        for (const auto& planted : {body_path(), metadata_path()}) {
            SCOPED_TRACE(std::string(input.name) + " at " + planted.filename().string());
            fs::remove_all(owner_folder());
            fs::create_directories(owner_folder());
            testing::put_file(body_path(), "12345");
            testing::put_file(metadata_path(), valid);
            // Only one of the two is replaced while the other stays valid, so the miss must come
            // from the planted one.
            fs::remove(planted);
            input.plant(planted);
            EXPECT_EQ(lookup(), miss());
            EXPECT_EQ(read(), fail("NATIVE_MEDIA_CACHE_MISS"));
            // Looking and reading must also leave the planted thing as it was.
            EXPECT_TRUE(input.intact(planted));
        }
    }
}

TEST_F(MediaCacheCommands, LookupPassesOnTheUrlRules) {
    EXPECT_EQ(find_media_cache_entry(cache(), "ftp://" + kAppHost + "/a", "owner", std::nullopt),
              fail("Only HTTPS media URLs can be cached."));
    // A subdomain of an admitted host is refused; the host must be one of the list itself.
    EXPECT_EQ(read("https://sub." + kAppHost + "/a"), fail("Media URL host is not allowed."));
    EXPECT_EQ(find_media_cache_entry(cache(), kPageUrl, "", std::nullopt), fail("Invalid native media cache owner."));
    // URL and owner are judged before the cache root is created, so refused lookups leave no
    // folders.
    EXPECT_FALSE(fs::exists(cache_root()));
}

TEST_F(MediaCacheCommands, RemoveRepliesWhetherAnythingWasDeleted) {
    EXPECT_EQ(remove_media_cache_entry(cache(), kPageUrl, "owner"), false);
    // Unlike info, a removal creates the owner's folder even when there is nothing to delete in
    // it.
    EXPECT_TRUE(fs::is_directory(owner_folder()));
    EXPECT_TRUE(names_in(owner_folder()).empty());

    ASSERT_TRUE(store("bytes"));
    EXPECT_EQ(remove_media_cache_entry(cache(), kPageUrl, "owner"), true);
    EXPECT_TRUE(names_in(owner_folder()).empty());
    EXPECT_EQ(remove_media_cache_entry(cache(), kPageUrl, "owner"), false);

    // A lone metadata file still counts as something deleted, and so does a lone body.
    std::ofstream(metadata_path()) << "{}";
    EXPECT_EQ(remove_media_cache_entry(cache(), kPageUrl, "owner"), true);
    std::ofstream(body_path()) << "bytes";
    EXPECT_EQ(remove_media_cache_entry(cache(), kPageUrl, "owner"), true);
    EXPECT_TRUE(names_in(owner_folder()).empty());

    // A removal that fails still clears another entry's lone body away.
    fs::create_directories(body_path() / "inside");
    const auto lone_body = owner_folder() / (sha256_hex("https://" + kMediaHost + "/lone.png") + ".bin");
    std::ofstream(lone_body) << "bytes";
    auto refused = remove_media_cache_entry(cache(), kPageUrl, "owner");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not remove native media cache file: Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(lone_body));
}

TEST_F(MediaCacheCommands, InfoCountsBodiesWithTheirMetadataWithoutCreatingTheOwnerFolder) {
    const auto empty = media_cache_info(cache(), " owner ");
    ASSERT_TRUE(empty) << empty.error();
    // The path is reported although the owner's folder does not exist yet; only the cache root is
    // created.
    EXPECT_EQ(empty->path, owner_folder().string());
    EXPECT_EQ(empty->entries, 0u);
    EXPECT_EQ(empty->bytes, 0u);
    EXPECT_TRUE(fs::is_directory(cache_root()));
    EXPECT_FALSE(fs::exists(owner_folder()));
    EXPECT_EQ(media_cache_info_to_json(*empty).dump(),
              R"({"path":)" + Json(owner_folder().string()).dump() + R"(,"entries":0,"bytes":0})");

    ASSERT_TRUE(store("0123456789"));
    // Each beside a metadata file of its name, of whatever kind.
    std::ofstream(owner_folder() / "x.bin") << "abc";
    std::ofstream(owner_folder() / "x.json") << "{}";
    // The stem of this name is a single dot, so its metadata name is "..json".
    std::ofstream(owner_folder() / "..bin") << "ab";
    fs::create_directories(owner_folder() / "..json");
    fs::create_directories(owner_folder() / "folder.bin");
    // A dangling link is enough as metadata, because info asks only whether the name is there and
    // does not open it.
    fs::create_symlink("missing", owner_folder() / "folder.json");
    // None of these has a .json of the same stem beside it: lone.bin is a body without metadata
    // and v.json is metadata without a body.
    for (const char* ignored : {"X.BIN", "y.Bin", ".bin", "z.bin.tmp", "w.binx", "bin", "v.json", "lone.bin"}) {
        std::ofstream(owner_folder() / ignored) << "ignored";
    }
    const auto counted = media_cache_info(cache(), "owner");
    ASSERT_TRUE(counted) << counted.error();
    // The stored entry, x, the dot name and folder.bin. The last is a folder, so it counts as an
    // entry but adds no bytes to the sum of 15.
    EXPECT_EQ(counted->entries, 4u);
    EXPECT_EQ(counted->bytes, 10u + 3u + 2u);
}

TEST_F(MediaCacheCommands, ABodyWithoutItsMetadataIsNoEntryAndGoesAtTheOwnersNextStoreOrRemove) {
    const std::string other_url = "https://" + kMediaHost + "/other.png";
    const std::string third_key = sha256_hex("https://" + kMediaHost + "/third.png");
    const std::string fourth_key = sha256_hex("https://" + kMediaHost + "/fourth.png");
    const fs::path other_owner = owner_folder("other owner");
    for (const bool by_store : {true, false}) {
        SCOPED_TRACE(by_store ? "store" : "remove");
        fs::remove_all(cache_root());
        // A whole entry, and a store stopped between its body and its metadata.
        ASSERT_TRUE(store("whole", headers(other_url)));
        // The failing second reading leaves the body of kCanonicalUrl on disk with no metadata.
        ASSERT_FALSE(store("stopped!", headers(), clock_of({kNow, {-1, 0}})));
        ASSERT_TRUE(fs::exists(body_path()));
        // Bodies of other names and kinds, none of them the cache's to remove; another owner's.
        testing::put_file(owner_folder() / "x.bin", "stray");
        // Right length, but the 64th character is an upper-case A, and keys are written in lower
        // case.
        testing::put_file(owner_folder() / (sha256_hex(kCanonicalUrl).substr(0, 63) + "A.bin"), "not a key");
        testing::put_file(owner_folder() / "victim", "victim");
        // The name is a proper key, yet a link must be neither deleted nor followed to the file it
        // points to.
        fs::create_symlink(owner_folder() / "victim", owner_folder() / (third_key + ".bin"));
        fs::create_directories(owner_folder() / (fourth_key + ".bin"));
        fs::create_directories(other_owner);
        testing::put_file(other_owner / (third_key + ".bin"), "another owner's");

        const auto info = media_cache_info(cache(), "owner");
        ASSERT_TRUE(info) << info.error();
        // Only the pair of other_url counts, with the 5 bytes of "whole"; the lone bodies add
        // nothing.
        EXPECT_EQ(info->entries, 1u);
        EXPECT_EQ(info->bytes, 5u);
        EXPECT_EQ(lookup(), miss());

        const auto before = names_in(owner_folder());
        if (by_store) {
            ASSERT_TRUE(store("third", headers("https://" + kMediaHost + "/third-store.png")));
        } else {
            // The URL was never stored, so the reply is false even though this call clears the
            // lone body away.
            EXPECT_EQ(remove_media_cache_entry(cache(), "https://" + kMediaHost + "/nothing.png", "owner"), false);
        }
        auto expected = before;
        // The one name that may vanish is the body of the stopped store; the other names seen
        // before must still be there.
        std::erase(expected, sha256_hex(kCanonicalUrl) + ".bin");
        if (by_store) {
            const std::string key = sha256_hex("https://" + kMediaHost + "/third-store.png");
            expected.push_back(key + ".bin");
            expected.push_back(key + ".json");
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(names_in(owner_folder()), expected);
        EXPECT_EQ(testing::file_text(owner_folder() / "victim"), "victim");
        EXPECT_EQ(names_in(other_owner), std::vector<std::string>{third_key + ".bin"});
        // The complete entry beside the lone body comes through the clearing whole.
        EXPECT_EQ(find_media_cache_entry(cache(), other_url, "owner", std::nullopt)->value().size, 5u);
    }
}

TEST_F(MediaCacheCommands, InfoOwnerRules) {
    EXPECT_EQ(media_cache_info(cache(), " \t\n"), fail("Invalid native media cache owner."));
    EXPECT_EQ(media_cache_info(cache(), std::string(201, 'o')), fail("Invalid native media cache owner."));
    // The limit of 200 applies after trimming: this owner is 202 characters long with its blanks
    // and passes, while 201 letters fail above.
    EXPECT_TRUE(media_cache_info(cache(), " " + std::string(200, 'o') + " "));

    // A file where the owner folder would be is no folder: nothing counted.
    fs::create_directories(cache_root());
    std::ofstream(owner_folder()) << "not a folder";
    const auto info = media_cache_info(cache(), "owner");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->entries, 0u);
}

TEST_F(MediaCacheCommands, CacheRootFailuresPassThrough) {
    // From here on the app-data folder cannot be resolved, and the commands must hand on that
    // error text unchanged.
    paths_.unresolvable = true;
    EXPECT_EQ(media_cache_info(cache(), "owner"), fail("Could not resolve app-local-data directory: unknown path"));
    EXPECT_EQ(lookup(), fail("Could not resolve app-local-data directory: unknown path"));
}

}  // namespace
}  // namespace quorvalen
