/*
 * Checks the path functions on plain strings, without a shell or a page in between. Tables pair
 * each input with its exact result, including the error for paths that lack a part. The working
 * folder is passed in as an argument, so results do not depend on where the tests run.
 */
#include <gtest/gtest.h>

#include "shell/plugins/path/posix_path.hpp"

namespace quorvalen {
namespace {

// A ".." removes the part before it, stays when a relative path has nothing left to remove, and is
// dropped at the root. So "a/../.." gives ".." but "/../a" gives "/a". A trailing slash is kept.
TEST(PosixPath, NormalizeAndJoinResolveDotsAndSeparators) {
    const std::pair<const char*, const char*> normalized[] = {
        {"", "."},           {".", "."},          {"./", "./"},          {"..", ".."},
        {"/..", "/"},        {"/../a", "/a"},     {"a/../..", ".."},      {"../../a/./b", "../../a/b"},
        {"a//b///c", "a/b/c"}, {"a/b/", "a/b/"},  {"//a", "/a"},          {"/a/b/../../..", "/"},
        {"a/./b/.", "a/b"},  {"..foo/bar", "..foo/bar"},
    };
    for (const auto& [path, expected] : normalized) EXPECT_EQ(normalize_path(path), expected) << path;
    EXPECT_EQ(join_paths({}), ".");
    EXPECT_EQ(join_paths({"", ""}), ".");
    EXPECT_EQ(join_paths({"/a", "b", "../c/"}), "/a/c/");
    // A later absolute part does not restart the path here, unlike in resolve_paths.
    EXPECT_EQ(join_paths({"a", "/b"}), "a/b");
    // The empty part is skipped, the first ".." cancels "a", and the second remains.
    EXPECT_EQ(join_paths({"a", "", "..", ".."}), "..");
}

TEST(PosixPath, ResolveStartsFromTheLastAbsolutePartOrTheWorkingFolder) {
    EXPECT_EQ(resolve_paths({}, "/home/u"), "/home/u");
    EXPECT_EQ(resolve_paths({"a", "b/"}, "/home/u"), "/home/u/a/b");
    // "/y" discards "/x" and the working folder before it.
    EXPECT_EQ(resolve_paths({"/x", "/y", "z"}, "/home/u"), "/y/z");
    EXPECT_EQ(resolve_paths({"../../../.."}, "/home/u"), "/");
    EXPECT_EQ(resolve_paths({"/x", ""}, "/home/u"), "/x");
}

TEST(PosixPath, PartsOfAPath) {
    // An empty extension is a success, as for "name.", while ".profile" has none and fails.
    const struct {
        const char* path;
        Result<std::string> parent, base, extension;
    } cases[] = {
        {"/path/to/file.txt", "/path/to", "file.txt", "txt"},
        {"a.tar.gz", ".", "a.tar.gz", "gz"},
        {"dir/sub/", "dir", "sub", fail(kNoExtensionText)},
        {"/a", "/", "a", fail(kNoExtensionText)},
        {"//a//b//", "//a", "b", fail(kNoExtensionText)},
        {".profile", ".", ".profile", fail(kNoExtensionText)},
        {"name.", ".", "name.", ""},
        {"a/.", "a", "a", fail(kNoExtensionText)},
        {"a/..", "a", fail(kNoBasenameText), fail(kNoExtensionText)},
        {"/", fail(kNoParentText), fail(kNoBasenameText), fail(kNoExtensionText)},
        {"", fail(kNoParentText), fail(kNoBasenameText), fail(kNoExtensionText)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
        EXPECT_EQ(base_name(c.path), c.base) << c.path;
        EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(base_name("/a/photo.png", ".png"), "photo");
    // A suffix that does not match leaves the name whole.
    EXPECT_EQ(base_name("/a/photo.png", ".jpg"), "photo.png");
    EXPECT_TRUE(is_absolute_path("/a"));
    EXPECT_FALSE(is_absolute_path("a/b"));
    EXPECT_FALSE(is_absolute_path(""));
}

}  // namespace
}  // namespace quorvalen
