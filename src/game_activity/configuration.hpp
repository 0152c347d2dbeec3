#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game_activity/local_game.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen::game_activity {

// The Registered Games store. A default-constructed record is the new store that stands when no
// file exists.
struct Configuration {
    std::uint32_t version = 2;
    bool detectionEnabled = true;
    std::vector<LocalGame> games;
    // Sorted, so that the written file and the detector fingerprint change only with the content.
    std::set<std::string> pausedCatalogIds;
    // Only older documents fill it; empty once the load has run, never written.
    std::set<std::string> ignoredCatalog;
    std::uint64_t nextManualId = 1;
    // In memory only: set by the load's migration until its backup-and-save step has run.
    bool migratedOnLoad = false;

    bool operator==(const Configuration&) const = default;
};

// The keys of the document, numbered in field order.
enum class ConfigurationField {
    version = 0,
    detectionEnabled = 1,
    games = 2,
    pausedCatalogIds = 3,
    ignoredCatalog = 4,
    nextManualId = 5,
};

// The field a key names, compared byte for byte over the whole key.
Result<ConfigurationField> identify_configuration_key(std::string_view key);

// Reads one document (object or six-element array form, versions 1 and 2) with nothing around it
// but JSON white space. The error is a diagnostic that never reaches the page.
Result<Configuration> json_stream_read_configuration(std::string_view document);

// Reads the record from an already parsed value.
Result<Configuration> read_configuration(const Json& value);

// The written form: compact, five members in the order version, detectionEnabled, games,
// pausedCatalogIds, nextManualId. Fails only when a text is not UTF-8.
Result<std::string> encode_configuration(const Configuration& configuration);

}  // namespace quorvalen::game_activity
