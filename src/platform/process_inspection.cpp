#include "platform/process_inspection.hpp"

#include "support/ascii.hpp"
#include "support/unicode.hpp"

namespace quorvalen {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<InspectedProcess> make_inspected_process(std::string image_path, std::uint64_t creation_time,
                                                       std::uint32_t process_id) {
    const auto slash = image_path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= image_path.size()) return std::nullopt;
    if (!is_valid_utf8(image_path)) return std::nullopt;
    std::string name = image_path.substr(slash + 1);
    if (!ends_with_ignoring_ascii_case(name, ".exe")) return std::nullopt;
    for (std::size_t offset = 0; offset < name.size();) {
        if (is_control(*next_code_point(name, offset))) return std::nullopt;
    }
    if (creation_time < kUnixEpochCreationTime) return std::nullopt;
    const std::uint64_t started_at_ms = creation_time / 10'000 - kUnixEpochMsSince1601;
    return InspectedProcess{std::move(image_path), std::move(name), creation_time, started_at_ms, process_id};
}

}  // namespace quorvalen
