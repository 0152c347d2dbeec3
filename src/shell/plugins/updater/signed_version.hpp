#pragma once
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

// A package's trusted comment may name the release it was signed as ("version:1.2.3" among its
// space- or tab-separated fields). Every such field must name `offered_version` (one leading "v"
// aside), so that a manifest cannot offer an older signed package under a newer version. A comment
// with no version field names no release and passes.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered_version);

}  // namespace quorvalen
