#include "game_activity/catalog_validation.hpp"

#include <array>
#include <unordered_set>

#include "game_activity/game_identifiers.hpp"
#include "support/sha256.hpp"

namespace quorvalen::game_activity {
namespace {

constexpr std::size_t kMaxRevisionBytes = 128;
constexpr std::size_t kMaxIdBytes = 96;
constexpr std::size_t kMaxSuffixesPerGame = 16;
constexpr std::size_t kMaxSuffixBytes = 512;
constexpr std::size_t kMaxSuffixesInCatalog = 1'024;
constexpr std::size_t kMaxImageStemBytes = 128;
constexpr std::string_view kImagePrefix = "/images/game-activity/";

// Launchers, browsers, shells and runtimes that many games share: never a game's own executable.
constexpr std::array<std::string_view, 16> kDeniedExecutables = {
    "java.exe",     "javaw.exe",  "chrome.exe",   "msedge.exe",           "firefox.exe",
    "steam.exe",    "launcher.exe", "minecraftlauncher.exe", "riotclientservices.exe", "battle.net.exe",
    "cmd.exe",      "powershell.exe", "pwsh.exe", "rundll32.exe",         "python.exe",
    "node.exe",
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

bool valid_revision(std::string_view revision) {
    if (revision.empty() || revision.size() > kMaxRevisionBytes) return false;
    for (const char c : revision) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '.' && c != ':' && c != '-') return false;
    }
    return true;
}

bool valid_game_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdBytes) return false;
    if (!(id.front() >= 'a' && id.front() <= 'z') || id.back() == '-') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (!(c >= 'a' && c <= 'z') && !is_ascii_digit(c) && c != '-') return false;
        if (c == '-' && i > 0 && id[i - 1] == '-') return false;
    }
    return true;
}

bool valid_image_path(const std::optional<std::string>& path) {
    if (!path) return true;
    if (!path->starts_with(kImagePrefix)) return false;
    const std::string_view rest = std::string_view(*path).substr(kImagePrefix.size());
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) return false;
    const auto stem = rest.substr(0, dot);
    const auto extension = rest.substr(dot + 1);
    if (stem.empty() || stem.size() > kMaxImageStemBytes) return false;
    for (const char c : stem) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-') return false;
    }
    return extension == "png" || extension == "jpg" || extension == "svg" || extension == "webp";
}

bool valid_suffix_piece(std::string_view piece) {
    if (piece.empty() || piece == "." || piece == ".." || piece.back() == '.') return false;
    if (piece.front() == ' ' || piece.back() == ' ' || piece.front() == '\t' || piece.back() == '\t') return false;
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (std::string_view("/:*?\"<>|%").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// Everything but the catalog-wide distinctness test.
bool valid_suffix_shape(std::string_view suffix) {
    if (suffix.empty() || suffix.size() > kMaxSuffixBytes) return false;
    if (suffix.front() != '\\' || !suffix.ends_with(".exe")) return false;
    for (const char c : suffix) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    std::size_t pieces = 0;
    std::string_view last;
    std::string_view rest = suffix.substr(1);
    for (;;) {
        const auto end = rest.find('\\');
        const auto piece = rest.substr(0, end);
        if (!valid_suffix_piece(piece)) return false;
        ++pieces;
        last = piece;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (pieces < 2) return false;
    const std::string file = ascii_lowered(last);
    for (const auto denied : kDeniedExecutables) {
        if (file == denied) return false;
    }
    return true;
}

}  // namespace

std::string computed_catalog_revision(const Catalog& catalog) {
    std::string compact;
    write_catalog_json(catalog, compact);
    return "sha256:" + sha256_hex(compact);
}

Result<CatalogState> validate_catalog(Catalog catalog, std::string_view source,
                                      std::optional<std::uint64_t> last_updated_at) {
    const auto invalid = [] { return fail(kCatalogInvalidText); };
    if (catalog.version != 1) return invalid();
    if (catalog.games.empty() || catalog.games.size() > kCatalogMaxGames) return invalid();
    if (catalog.revision && !valid_revision(*catalog.revision)) return invalid();

    std::unordered_set<std::string_view> ids;
    std::unordered_set<std::string> suffixes;
    for (const auto& game : catalog.games) {
        if (!valid_game_id(game.id) || !ids.insert(game.id).second) return invalid();
        const auto name = validate_game_name(game.name);
        if (!name || *name != game.name) return invalid();
        if (game.executableSuffixes.empty() || game.executableSuffixes.size() > kMaxSuffixesPerGame) return invalid();
        if (!valid_image_path(game.icon) || !valid_image_path(game.logo)) return invalid();
        for (const auto& suffix : game.executableSuffixes) {
            if (!valid_suffix_shape(suffix)) return invalid();
            if (!suffixes.insert(ascii_lowered(suffix)).second) return invalid();
            if (suffixes.size() > kMaxSuffixesInCatalog) return invalid();
        }
    }

    std::string revision = catalog.revision ? *catalog.revision : computed_catalog_revision(catalog);
    return CatalogState{last_updated_at, std::move(revision), std::nullopt, std::string(source), std::move(catalog)};
}

Result<CatalogState> parse_catalog_document(std::string_view document, std::string_view source,
                                            std::optional<std::uint64_t> last_updated_at) {
    if (document.size() > kCatalogDocumentMaxBytes) return fail(kCatalogSizeText);
    auto catalog = parse_catalog_json(document);
    if (!catalog) return fail(kCatalogInvalidText);
    return validate_catalog(std::move(*catalog), source, last_updated_at);
}

}  // namespace quorvalen::game_activity
