#include "game_activity/running_applications.hpp"

#include <algorithm>

namespace quorvalen::game_activity {
namespace {

// Short lists are ordered by insertion; the stable sort gives the same order for longer ones.
constexpr std::size_t kInsertionSortLimit = 20;

bool orders_before(const RunningApplication& a, const RunningApplication& b) {
    // std::string compares char_traits<char>, which orders bytes as unsigned values.
    const int names = a.executableName.compare(b.executableName);
    if (names != 0) return names < 0;
    return a.processId < b.processId;
}

}  // namespace

std::string running_application_name(std::string_view executable_name) {
    if (executable_name.ends_with(".exe")) executable_name.remove_suffix(4);
    return std::string(executable_name);
}

void collect_running_application_views(std::span<const InspectedProcess> processes, const DetectorHashKey& key,
                                       std::vector<RunningApplication>& out) {
    for (const auto& process : processes) {
        out.push_back(RunningApplication{make_process_key(key, process),
                                         running_application_name(process.executableName), process.executableName,
                                         process.processId});
    }
}

void insert_running_application_view(std::span<RunningApplication> items) {
    if (items.size() < 2) return;
    std::size_t position = items.size() - 1;
    while (position > 0 && orders_before(items[position], items[position - 1])) {
        std::swap(items[position], items[position - 1]);
        --position;
    }
}

std::vector<RunningApplication> build_running_applications(const DetectorHashKey& key,
                                                           std::span<const InspectedProcess> processes) {
    std::vector<RunningApplication> items;
    items.reserve(processes.size());
    collect_running_application_views(processes, key, items);
    if (items.size() <= kInsertionSortLimit) {
        for (std::size_t end = 2; end <= items.size(); ++end) {
            insert_running_application_view(std::span(items.data(), end));
        }
    } else {
        std::stable_sort(items.begin(), items.end(), orders_before);
    }
    return items;
}

nlohmann::json running_application_view(const RunningApplication& item) {
    nlohmann::json object = nlohmann::json::object();
    object["executableName"] = item.executableName;
    object["name"] = item.name;
    object["processId"] = item.processId;
    object["processKey"] = item.processKey;
    return object;
}

}  // namespace quorvalen::game_activity
