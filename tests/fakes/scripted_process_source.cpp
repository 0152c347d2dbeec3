#include "fakes/scripted_process_source.hpp"

namespace quorvalen::testing {

void ScriptedProcessSource::set_listing(std::vector<InspectedProcess> processes) {
    std::lock_guard lock(mutex_);
    listing_ = std::move(processes);
    listing_fails_ = false;
}

void ScriptedProcessSource::fail_listing() {
    std::lock_guard lock(mutex_);
    listing_fails_ = true;
}

void ScriptedProcessSource::set_inspection(std::uint32_t process_id, std::optional<InspectedProcess> answer) {
    std::lock_guard lock(mutex_);
    inspections_[process_id] = std::move(answer);
}

std::optional<InspectedProcess> ScriptedProcessSource::inspect_process(std::uint32_t process_id) const {
    std::lock_guard lock(mutex_);
    if (const auto set = inspections_.find(process_id); set != inspections_.end()) return set->second;
    for (const auto& process : listing_) {
        if (process.processId == process_id) return process;
    }
    return std::nullopt;
}

Result<std::vector<InspectedProcess>> ScriptedProcessSource::list_running_applications_until(
    const std::atomic<bool>& /*stop*/) const {
    std::lock_guard lock(mutex_);
    ++listings_;
    if (listing_fails_) return fail(kRunningApplicationsErrorText);
    return listing_;
}

std::size_t ScriptedProcessSource::listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
}

InspectedProcess scripted_process(std::string image_path, std::uint32_t process_id, std::uint64_t creation_time) {
    const auto cut = image_path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? image_path : image_path.substr(cut + 1);
    const std::uint64_t created = kUnixEpochCreationTime + creation_time;
    return InspectedProcess{std::move(image_path), std::move(name), created, creation_time / 10'000, process_id};
}

}  // namespace quorvalen::testing
