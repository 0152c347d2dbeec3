#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvalen {

// Path texts as pages work with them, "/"-separated; nothing here touches the file system.

inline constexpr const char* kNoParentText = "path does not have a parent";
inline constexpr const char* kNoBasenameText = "path does not have a basename";
inline constexpr const char* kNoExtensionText = "path does not have an extension";

bool is_absolute_path(std::string_view path);
// "." and ".." resolved, separators collapsed, a trailing separator kept; "" is ".".
std::string normalize_path(std::string_view path);
// The non-empty parts joined by "/" and normalized; none is ".".
std::string join_paths(const std::vector<std::string>& parts);
// From the last absolute part on (the working folder before them when none is), normalized,
// without a trailing separator.
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view working_folder);
// The folder holding the path's last part: "a" for "a/b/", "." for "b", "/" for "/b"; "" and "/"
// have none.
Result<std::string> parent_path(std::string_view path);
// The last part, without `suffix` when it ends in it; none for "", "/" or a path ending in "..".
Result<std::string> base_name(std::string_view path, std::string_view suffix = {});
// What follows the last "." of the last part ("gz" for "a.tar.gz"); none when there is no dot
// but a leading one (".profile").
Result<std::string> extension_of(std::string_view path);

}  // namespace quorvalen
