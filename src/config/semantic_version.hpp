#pragma once
#include <string_view>

#include "shell/shell_config.hpp"
#include "support/result.hpp"

namespace quorvalen {

// MAJOR.MINOR.PATCH[-PRE][+BUILD] as semantic versioning 2.0.0 writes it (no leading zeros).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace quorvalen
