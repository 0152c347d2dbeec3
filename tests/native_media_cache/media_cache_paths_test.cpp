#include "native_media_cache/media_cache_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/testing/test_shell.hpp"
#include "support/sha256.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestPaths;

const MediaHosts kHosts{"media.example.test", {"media.example.test", "app.example.test"}};

class MediaCachePathsTest : public ::testing::Test {
protected:
    fs::path local() const { return *paths.app_local_data_dir(); }
    fs::path root() const { return local() / "media-cache-v1"; }
    Result<MediaCachePaths> normalize(std::string_view owner, std::string_view url) const {
        return normalize_media_url(paths, kHosts, owner, url);
    }

    TempDir temp;
    TestPaths paths{temp.path()};
};

TEST_F(MediaCachePathsTest, NamesTheFilesByTheDigestsOfOwnerAndCanonicalUrl) {
    const auto result = normalize(" owner-1\n", "HTTPS://App.Example.Test:8443/a/./b%2Fc/../d.png?b=2&mt=9&a=1&A=0&a=0#frag");
    ASSERT_TRUE(result) << result.error();
    const std::string canonical = "https://media.example.test/a/d.png?A=0&a=0&a=1&b=2";
    const std::string url_key = sha256_hex(canonical);
    const fs::path owner_folder = root() / sha256_hex("owner-1").substr(0, 32);
    EXPECT_EQ(result->canonical_url, canonical);
    EXPECT_EQ(result->body_path, owner_folder / (url_key + ".bin"));
    EXPECT_EQ(result->metadata_path, owner_folder / (url_key + ".json"));
    EXPECT_TRUE(fs::is_directory(owner_folder));
    EXPECT_TRUE(fs::is_empty(owner_folder));
}

TEST_F(MediaCachePathsTest, AddressVariantsAndOwnerWhiteSpaceShareOneEntry) {
    const auto first = normalize("owner", "https://media.example.test/m.png?x=1");
    const auto second = normalize("\xC2\xA0\t owner \xE3\x80\x80", "https://u:p@app.example.test:443/m.png?token=t&x=1#f");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->canonical_url, second->canonical_url);
    EXPECT_EQ(first->body_path, second->body_path);
    EXPECT_EQ(first->metadata_path, second->metadata_path);
    EXPECT_NE(normalize("Owner", "https://media.example.test/m.png?x=1")->body_path, first->body_path);
}

TEST_F(MediaCachePathsTest, OwnerIdsMustBeOneTo200BytesOnceTrimmed) {
    const std::string three_byte = "\xE2\x82\xAC";  // one character, three bytes
    std::string sixty_seven;
    for (int i = 0; i < 67; ++i) sixty_seven += three_byte;
    struct Case {
        std::string owner;
        bool accepted;
    };
    const Case cases[] = {
        {"", false},
        {" \t\n\xE2\x80\xA8", false},
        {std::string(200, 'o'), true},
        {"  " + std::string(200, 'o') + "  ", true},
        {std::string(201, 'o'), false},
        {sixty_seven.substr(3), true},  // 198 bytes
        {sixty_seven, false},           // 201 bytes in 67 characters
        {"\xE2\x80\x8B", true},         // zero-width space is no white space
    };
    for (const auto& c : cases) {
        const auto key = media_owner_key(c.owner);
        EXPECT_EQ(key.has_value(), c.accepted) << c.owner;
        if (key) {
            EXPECT_EQ(key->size(), 32u);
            EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
        } else {
            EXPECT_EQ(key.error(), "Invalid native media cache owner.");
        }
    }
}

TEST_F(MediaCachePathsTest, RefusalsCreateNoFolderAndTheAddressIsJudgedFirst) {
    struct Case {
        const char* owner;
        const char* url;
        const char* text;
    };
    const Case cases[] = {
        {"", "not a url", "Invalid native media cache URL."},
        {"", "http://app.example.test/a.png", "Only HTTPS media URLs can be cached."},
        {"  ", "https://cdn.example.test/a.png", "Media URL host is not allowed."},
        {"", "https://app.example.test/a.png", "Invalid native media cache owner."},
    };
    for (const auto& c : cases) {
        const auto result = normalize(c.owner, c.url);
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error(), c.text);
    }
    EXPECT_FALSE(fs::exists(local()));
}

TEST_F(MediaCachePathsTest, OpenCreatesTheRootAndKeepsAnExistingOne) {
    const auto opened = open_media_cache(paths);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, root());
    EXPECT_TRUE(fs::is_directory(root()));
    std::ofstream(root() / "kept") << "x";
    EXPECT_TRUE(open_media_cache(paths));
    EXPECT_TRUE(fs::exists(root() / "kept"));
}

TEST_F(MediaCachePathsTest, ReportsAnUnresolvableDataFolder) {
    paths.unresolvable = true;
    const auto result = normalize("owner", "https://app.example.test/a.png");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not resolve app-local-data directory: unknown path");
}

TEST_F(MediaCachePathsTest, ReportsARootThatCannotBeCreated) {
    fs::create_directories(local());
    std::ofstream(root()) << "a file in the way";
    const auto result = normalize("owner", "https://app.example.test/a.png");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Could not create native media cache: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(")")) << result.error();
}

TEST_F(MediaCachePathsTest, ReportsAnOwnerFolderThatCannotBeCreated) {
    fs::create_directories(root());
    std::ofstream(root() / sha256_hex("owner").substr(0, 32)) << "a file in the way";
    const auto result = normalize("owner", "https://app.example.test/a.png");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Could not create native media cache owner directory: ")) << result.error();
    EXPECT_TRUE(fs::is_directory(root()));
}

}  // namespace
}  // namespace quorvalen
