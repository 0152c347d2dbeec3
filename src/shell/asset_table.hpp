#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace quorvalen {

// One file of the front-end folder, compiled into the program. The key is its path within the
// application origin, beginning with "/".
struct EmbeddedAsset {
    std::string_view key;
    std::string_view bytes;
};

// The table built from frontend/ at build time.
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
    std::string_view bytes;
    std::string_view content_type;
};

// The content type a page needs to use the file (module scripts run only with a script type).
std::string_view asset_content_type(std::string_view key);

// Looks a request path up by key; "/" and an empty path name the start page.
std::optional<ServedAsset> find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

}  // namespace quorvalen
