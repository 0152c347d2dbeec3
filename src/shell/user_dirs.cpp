#include "shell/user_dirs.hpp"

#include <string>

namespace quorvalen {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The quoted value, with its backslash escapes taken out.
std::optional<std::string> quoted(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> user_dir_from(std::string_view file_text, std::string_view key,
                                                   const std::filesystem::path& home) {
    std::optional<std::string> found;
    while (!file_text.empty()) {
        const auto end = file_text.find('\n');
        const auto line = trim(file_text.substr(0, end));
        file_text.remove_prefix(end == std::string_view::npos ? file_text.size() : end + 1);
        if (line.starts_with('#')) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)) != key) continue;
        found = quoted(trim(line.substr(equals + 1)));  // a later line wins
    }
    if (!found) return std::nullopt;
    std::filesystem::path folder;
    if (found->starts_with("$HOME")) {
        std::string_view rest = std::string_view(*found).substr(5);
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        while (rest.starts_with('/')) rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        folder = home / rest;
    } else if (found->starts_with('/')) {
        folder = *found;
    } else {
        return std::nullopt;
    }
    if (folder.lexically_normal() == home.lexically_normal()) return std::nullopt;
    return folder;
}

}  // namespace quorvalen
