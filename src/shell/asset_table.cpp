#include "shell/asset_table.hpp"

#include <array>
#include <utility>

namespace quorvalen {

std::string_view asset_content_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain"},
    }};
    const auto slash = key.rfind('/');
    const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto extension = name.substr(dot);
        for (const auto& [suffix, type] : kTypes) {
            if (extension.size() != suffix.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < suffix.size(); ++i) {
                char c = extension[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != suffix[i]) same = false;
            }
            if (same) return type;
        }
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& asset : assets) {
        if (asset.key == path) return ServedAsset{asset.bytes, asset_content_type(asset.key)};
    }
    return std::nullopt;
}

}  // namespace quorvalen
