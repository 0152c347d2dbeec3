#pragma once
#include <string_view>

namespace quorvalen::game_activity {

// The built-in catalog document, read through the same checks as a document from the service.
std::string_view bundled_catalog_document();

}  // namespace quorvalen::game_activity
