#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] as semantic versioning 2.0.0 writes it (no leading zeros).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace quorvalen
