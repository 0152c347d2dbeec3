/*
 * Works out paths purely as text by cutting them at "/" and applying "." and ".." to a stack of
 * parts. Normalizing and resolving share resolved_parts, which returns neither a leading nor a
 * trailing separator, so its callers put back the ones they want. Base name and extension both
 * start from last_part, while parent_path scans the raw text and leaves "." and ".." unapplied.
 */
#include "shell/plugins/path/posix_path.hpp"

#include <optional>

namespace quorvalen {
namespace {

// The views point into `path`, which must outlive them. "/a//b/" gives "", "a", "", "b": a leading
// or doubled separator leaves an empty part, a final one does not.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// The parts left after "." and ".." are applied; ".." above the start of a relative path stays.
std::string resolved_parts(std::string_view path, bool keep_leading_parents) {
    std::vector<std::string_view> kept;
    for (const auto part : segments(path)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A kept ".." cannot be cancelled by another. With leading parents kept, "a/../../b"
            // drops "a", keeps the second ".." and gives "../b"; for an absolute path that ".." is
            // dropped and "b" remains.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (keep_leading_parents) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (const auto part : kept) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The last part that names something: "." parts and separators do not count.
std::optional<std::string_view> last_part(std::string_view path) {
    const auto parts = segments(path);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->empty() || *it == ".") continue;
        // What ".." names cannot be told from the text, so "a/.." has no last part.
        if (*it == "..") return std::nullopt;
        return *it;
    }
    return std::nullopt;
}

}  // namespace

bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute_path(path);
    const bool trailing = path.ends_with('/');
    std::string out = resolved_parts(path, !absolute);
    // Everything cancelled out: "/.." gives "/", "a/.." gives "." and "a/../" gives "./".
    if (out.empty()) {
        if (absolute) return "/";
        return trailing ? "./" : ".";
    }
    if (trailing) out += '/';
    return absolute ? "/" + out : out;
}

std::string join_paths(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        // A part's own leading "/" does not restart the path, unlike in resolve_paths: "a" and
        // "/b" become "a//b", which normalizes to "a/b".
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined.empty() ? "." : normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view working_folder) {
    std::string path;
    bool absolute = false;
    // Walks backwards and stops at the first absolute part, so "/a", "/c", "d" builds "/c/d/" and
    // never looks at "/a". The extra final separator vanishes in resolved_parts.
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        path = *it + "/" + path;
        absolute = is_absolute_path(*it);
    }
    if (!absolute) {
        path = std::string(working_folder) + "/" + path;
        absolute = is_absolute_path(working_folder);
    }
    std::string out = resolved_parts(path, !absolute);
    if (absolute) return "/" + out;
    return out.empty() ? "." : out;
}

Result<std::string> parent_path(std::string_view path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return fail(kNoParentText);
    const auto stripped = path.substr(0, end + 1);
    const auto slash = stripped.rfind('/');
    if (slash == std::string_view::npos) return std::string(".");
    // Skips doubled separators before the last part: "a//b/" is stripped to "a//b", then "a/" is
    // cut to "a". If only separators remain, the parent is the root.
    const auto folder_end = stripped.substr(0, slash).find_last_not_of('/');
    if (folder_end == std::string_view::npos) return std::string("/");
    return std::string(stripped.substr(0, folder_end + 1));
}

Result<std::string> base_name(std::string_view path, std::string_view suffix) {
    const auto part = last_part(path);
    if (!part) return fail(kNoBasenameText);
    std::string_view name = *part;
    // A suffix equal to the whole name leaves an empty name, which is still a success.
    if (!suffix.empty() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
    return std::string(name);
}

Result<std::string> extension_of(std::string_view path) {
    const auto part = last_part(path);
    if (!part) return fail(kNoExtensionText);
    const auto dot = part->rfind('.');
    // A final dot counts as a dot, so "a." succeeds with an empty extension, while "a" and
    // ".profile" fail.
    if (dot == std::string_view::npos || dot == 0) return fail(kNoExtensionText);
    return std::string(part->substr(dot + 1));
}

}  // namespace quorvalen
