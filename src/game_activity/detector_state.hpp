#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game_activity/catalog_validation.hpp"
#include "game_activity/configuration.hpp"
#include "game_activity/detector_hash_key.hpp"
#include "game_activity/inspected_process.hpp"
#include "game_activity/process_source.hpp"
#include "game_activity/publisher.hpp"
#include "game_activity/running_game_list.hpp"
#include "game_activity/shared_cells.hpp"

namespace quorvalen {
class Shell;
}

namespace quorvalen::game_activity {

// The detector thread's own record: built by the service start, then touched by the detector
// thread alone, so it needs no lock. Its shared members are the cells other threads read.
// A default-constructed state has cells of its own, no publisher, no shell and no process source.
struct DetectorState {
    CatalogState catalogState;
    Configuration configuration;
    std::filesystem::path registeredGamesPath;
    // The last listing, ascending by (processId, creationTime); empty before the first scan and
    // after a failed listing.
    std::vector<InspectedProcess> lastScan;

    // The three warnings, shown in this order of precedence. startError is set at start and never
    // changes; while it stands no scan runs.
    std::optional<std::string> startError;
    std::optional<std::string> scanError;
    std::optional<std::string> saveError;

    std::shared_ptr<RunningGameList> runningGames = std::make_shared<RunningGameList>();
    std::shared_ptr<SharedCurrentGame> currentGame = std::make_shared<SharedCurrentGame>();
    std::shared_ptr<RunningWatchCell> watchCell = std::make_shared<RunningWatchCell>();
    std::shared_ptr<CatalogGenerationCell> catalogGeneration = std::make_shared<CatalogGenerationCell>();

    DetectorHashKey hashKey;
    // The fingerprint of the last state handed to the UI thread; none before the first.
    std::optional<std::uint64_t> lastFingerprint;
    std::uint64_t nativeRevision = 0;

    // Carries PublishNow after a change of the current game; none: nothing is told.
    std::optional<PublisherSender> publisher;
    // Finds the overlay and runs the snapshot event on the UI thread; none: neither happens.
    Shell* app = nullptr;
    // Lists processes for the scan and inspects one again for a registration.
    std::shared_ptr<const ProcessSource> processes;
    // The service's stop: a listing under way ends once it is raised, and its scan changes nothing.
    std::shared_ptr<const ServiceStopFlag> stopFlag = std::make_shared<ServiceStopFlag>();
};

}  // namespace quorvalen::game_activity
