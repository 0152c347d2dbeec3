#include "platform/proc_lines.hpp"

#include <array>

namespace quorvalen {

// The command name in parentheses may hold spaces and ')', so fields are counted after the last ')'.
// Counted from the state as 0: the parent is field 1, the flags field 6, user and system time
// fields 11 and 12, the start time field 19 (22nd of the line).
std::optional<ProcStat> parse_proc_stat(std::string_view line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view rest = line.substr(close + 1);
    ProcStat stat;
    stat.name = std::string(line.substr(open + 1, close - open - 1));
    for (int index = 0; index <= 19; ++index) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const auto field = rest.substr(0, end);
        rest.remove_prefix(end);
        if (index == 0) {
            if (field.size() != 1) return std::nullopt;
            stat.state = field[0];
        } else if (index == 1) {
            const auto value = parse_decimal<std::int64_t>(field);
            if (!value) return std::nullopt;
            stat.parent = *value;
        } else if (index == 6 || index == 11 || index == 12 || index == 19) {
            const auto value = parse_decimal<std::uint64_t>(field);
            if (!value) return std::nullopt;
            auto& target = index == 6    ? stat.flags
                           : index == 11 ? stat.user_ticks
                           : index == 12 ? stat.system_ticks
                                         : stat.start_ticks;
            target = *value;
        }
    }
    return stat;
}

// Lines are "start-end perms offset major:minor inode   path"; only mappings of a file at offset 0 count.
std::vector<FileMapping> file_mappings_at_offset_zero(std::string_view maps) {
    std::vector<FileMapping> found;
    while (!maps.empty()) {
        const auto end = maps.find('\n');
        std::string_view line = maps.substr(0, end);
        maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
        std::array<std::string_view, 5> fields;
        bool complete = true;
        for (auto& field : fields) {
            const auto start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) {
                complete = false;
                break;
            }
            line.remove_prefix(start);
            const auto stop = line.find(' ');
            field = line.substr(0, stop);
            line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
        }
        if (!complete || fields[2].find_first_not_of('0') != std::string_view::npos) continue;
        const auto path_start = line.find_first_not_of(' ');
        if (path_start == std::string_view::npos || line[path_start] != '/') continue;
        const auto inode = parse_decimal<std::uint64_t>(fields[4]);
        if (!inode || *inode == 0) continue;
        found.push_back({.range = fields[0], .inode = *inode, .path = line.substr(path_start)});
    }
    return found;
}

std::optional<std::string> environment_variable(std::string_view environment, std::string_view name) {
    while (!environment.empty()) {
        const auto end = environment.find('\0');
        const auto variable = environment.substr(0, end);
        environment.remove_prefix(end == std::string_view::npos ? environment.size() : end + 1);
        if (variable.size() > name.size() && variable.starts_with(name) && variable[name.size()] == '=') {
            return std::string(variable.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

}  // namespace quorvalen
