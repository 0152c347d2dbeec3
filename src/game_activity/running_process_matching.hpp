#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "game_activity/catalog_records.hpp"
#include "game_activity/configuration.hpp"
#include "game_activity/inspected_process.hpp"

namespace quorvalen::game_activity {

// Whether a catalog suffix matches the tail of an image path. Path bytes fold '/' to '\' and ASCII
// capitals to lower case; suffix bytes fold only capitals, so a '/' in a suffix never matches.
bool matches_executable_suffix(std::string_view image_path, std::string_view suffix);

// The first catalog game, in catalog order, with a suffix that matches the path; null when none.
const CatalogGame* first_catalog_match(std::string_view image_path, const Catalog& catalog);

// Whether an entry still agrees with the catalog: a hand-registered entry always does; a catalog
// entry when the first catalog game matching its path is the one it names, or, when no game
// matches, when it names none (so a catalog entry disagrees with an empty catalog).
bool entry_matches_catalog(const LocalGame& entry, const Catalog& catalog);

// Whether the entry's activity is shared: its own switch is on and its catalog game, if any, is
// not paused.
bool is_sharing_active(const Configuration& configuration, const LocalGame& entry);

// The entry's running flag as the page sees it: it agrees with the catalog and a process of the
// scan runs its executable (exact path bytes).
bool is_registered_game_running(const LocalGame& entry, const Catalog& catalog,
                                std::span<const InspectedProcess> processes);

// A process claimed by a game: by a catalog game's suffix, or by a hand-registered entry's path.
struct ProcessMatch {
    const InspectedProcess* process = nullptr;
    std::string_view gameId;  // borrowed from the catalog game or the entry
    bool fromCatalog = false;
};

// A resumable walk over a process list.
struct ProcessCursor {
    std::span<const InspectedProcess> processes;
    std::size_t next = 0;
};

// The next claimed process from the cursor on. A catalog claim wins over a hand-registered one, the
// first catalog game in catalog order wins among catalog games; catalog-sourced entries are never
// matched by path. With detection off nothing is claimed.
std::optional<ProcessMatch> next_matching_process(ProcessCursor& cursor, const Catalog& catalog,
                                                  const Configuration& configuration);

// Among processes started from `game`'s executable, the most recently created one; ties go to the
// greater process id, then to the later record.
const InspectedProcess& latest_process_for_path(std::span<const InspectedProcess> remaining,
                                                const InspectedProcess& start, const LocalGame& game);

// Ascending by (processId, creationTime); not stable.
void sort_process_list(std::vector<InspectedProcess>& processes);
// The short-list step: the first record is taken as sorted.
void insertion_sort_processes(std::span<InspectedProcess> processes);

}  // namespace quorvalen::game_activity
