// The /proc texts the process table reads: the first byte picks the entry (stat, maps or environ),
// the rest is its text. What each reader returns lies within the text it was given.
#include "fuzz_input.hpp"
#include "platform/proc_lines.hpp"

using namespace quorvalen;
using fuzz::require;

namespace {

bool within(std::string_view part, std::string_view text) {
    return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            if (const auto stat = parse_proc_stat(text)) require(text.find(')') != std::string_view::npos);
            (void)parse_decimal<std::uint32_t>(text);
            break;
        case 1:
            for (const auto& mapping : file_mappings_at_offset_zero(text)) {
                require(within(mapping.range, text) && within(mapping.path, text));
                require(mapping.inode != 0 && mapping.path.starts_with('/'));
                require(mapping.path.find('\n') == std::string_view::npos);
            }
            break;
        default:
            for (const auto* name : {"WINEPREFIX", "HOME"}) {
                if (const auto value = environment_variable(text, name)) {
                    require(value->find('\0') == std::string::npos);
                }
            }
            break;
    }
    return 0;
}
