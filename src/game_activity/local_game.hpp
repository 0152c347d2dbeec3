#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen::game_activity {

// Where a Registered Games entry came from. The numbers enter the detector fingerprint.
enum class Source { catalog = 0, manual = 1 };

std::string_view source_text(Source source);

// One Registered Games entry, fields in the order of the written object and of the array form.
struct LocalGame {
    std::string id;
    std::string name;
    std::string executableName;
    Source source = Source::manual;
    bool shareEnabled = true;
    std::string executablePath;
    std::optional<std::string> catalogId;

    bool operator==(const LocalGame&) const = default;
};

// Reads one entry in object form (exactly the seven keys, catalogId optional or null) or array form
// (exactly seven elements). The error is a diagnostic that never reaches the page.
Result<LocalGame> read_local_game(const Json& value);

// Reads the value of "games": the entries in file order; one bad element fails the whole array.
Result<std::vector<LocalGame>> read_local_game_elements(const Json& value);

// Appends the compact written form: all seven keys in declared order, catalogId null when absent.
void write_local_game(std::string& out, const LocalGame& game);

// The load-time checks of one entry, in order: id, name, path, file name, unique id, unique path,
// source against catalogId. On acceptance the id and path are in the two sets.
bool validate_registered_game(const LocalGame& game, std::set<std::string>& seen_ids,
                              std::set<std::string>& seen_paths);

// The UTF-16 length of UTF-8 text; nullopt when the text is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

}  // namespace quorvalen::game_activity
