#include "game_activity/running_process_matching.hpp"

#include <algorithm>
#include <utility>

namespace quorvalen::game_activity {
namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool key_less(const InspectedProcess& a, const InspectedProcess& b) {
    return std::pair(a.processId, a.creationTime) < std::pair(b.processId, b.creationTime);
}

constexpr std::size_t kInsertionSortLimit = 20;

}  // namespace

bool matches_executable_suffix(std::string_view path, std::string_view suffix) {
    if (suffix.size() > path.size()) return false;
    const std::string_view tail = path.substr(path.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char p = fold_ascii(tail[i] == '/' ? '\\' : tail[i]);
        if (p != fold_ascii(suffix[i])) return false;
    }
    return true;
}

const CatalogGame* first_catalog_match(std::string_view image_path, const Catalog& catalog) {
    for (const auto& game : catalog.games) {
        for (const auto& suffix : game.executableSuffixes) {
            if (matches_executable_suffix(image_path, suffix)) return &game;
        }
    }
    return nullptr;
}

bool entry_matches_catalog(const LocalGame& entry, const Catalog& catalog) {
    if (entry.source == Source::manual) return true;
    const CatalogGame* game = first_catalog_match(entry.executablePath, catalog);
    if (game == nullptr) return !entry.catalogId.has_value();
    return entry.catalogId == game->id;
}

bool is_sharing_active(const Configuration& configuration, const LocalGame& entry) {
    if (!entry.shareEnabled) return false;
    return !entry.catalogId || !configuration.pausedCatalogIds.contains(*entry.catalogId);
}

bool is_registered_game_running(const LocalGame& entry, const Catalog& catalog,
                                std::span<const InspectedProcess> processes) {
    if (!entry_matches_catalog(entry, catalog)) return false;
    return std::any_of(processes.begin(), processes.end(),
                       [&](const InspectedProcess& process) { return process.imagePath == entry.executablePath; });
}

std::optional<ProcessMatch> next_matching_process(ProcessCursor& cursor, const Catalog& catalog,
                                                  const Configuration& configuration) {
    if (!configuration.detectionEnabled) {
        cursor.next = cursor.processes.size();
        return std::nullopt;
    }
    while (cursor.next < cursor.processes.size()) {
        const InspectedProcess& process = cursor.processes[cursor.next++];
        if (const CatalogGame* game = first_catalog_match(process.imagePath, catalog)) {
            return ProcessMatch{&process, game->id, true};
        }
        for (const auto& entry : configuration.games) {
            if (entry.source == Source::manual && entry.executablePath == process.imagePath) {
                return ProcessMatch{&process, entry.id, false};
            }
        }
    }
    return std::nullopt;
}

const InspectedProcess& latest_process_for_path(std::span<const InspectedProcess> remaining,
                                                const InspectedProcess& start, const LocalGame& game) {
    const InspectedProcess* best = &start;
    for (const auto& candidate : remaining) {
        if (candidate.imagePath != game.executablePath) continue;
        const bool best_stays = best->creationTime > candidate.creationTime ||
                                (best->creationTime == candidate.creationTime && best->processId > candidate.processId);
        if (!best_stays) best = &candidate;
    }
    return *best;
}

void insertion_sort_processes(std::span<InspectedProcess> processes) {
    for (std::size_t i = 1; i < processes.size(); ++i) {
        for (std::size_t j = i; j > 0 && key_less(processes[j], processes[j - 1]); --j) {
            std::swap(processes[j], processes[j - 1]);
        }
    }
}

void sort_process_list(std::vector<InspectedProcess>& processes) {
    if (processes.size() < 2) return;
    if (processes.size() <= kInsertionSortLimit) {
        insertion_sort_processes(processes);
        return;
    }
    // A scan usually comes back already in order (the kernel lists ids ascending).
    if (std::is_sorted(processes.begin(), processes.end(), key_less)) return;
    const bool descending = std::is_sorted(processes.begin(), processes.end(),
                                           [](const auto& a, const auto& b) { return key_less(b, a); });
    if (descending) {
        std::reverse(processes.begin(), processes.end());
        return;
    }
    std::sort(processes.begin(), processes.end(), key_less);
}

}  // namespace quorvalen::game_activity
