#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace quorvalen::testing {

// The first of the candidates that can be run: an absolute path as it is, a bare name looked up
// along PATH; nothing when none can (a test then skips what needs it).
inline std::optional<std::filesystem::path> find_program(std::initializer_list<const char*> candidates) {
    for (const char* candidate : candidates) {
        if (candidate[0] == '/') {
            if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
            continue;
        }
        const char* path = std::getenv("PATH");
        std::string_view rest = path != nullptr ? path : "";
        while (!rest.empty()) {
            const auto end = rest.find(':');
            const std::filesystem::path full = std::filesystem::path(rest.substr(0, end)) / candidate;
            if (::access(full.c_str(), X_OK) == 0) return full;
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
    }
    return std::nullopt;
}

}  // namespace quorvalen::testing
