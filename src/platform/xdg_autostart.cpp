#include "platform/xdg_autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/files.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

// Exec quoting wraps the argument in double quotes with " ` $ \ escaped by a backslash; the
// entry's string rules then double every backslash, and % is a field code, so it is doubled too.
std::string quote_exec_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool autostart_entry_enabled(std::string_view text) {
    bool in_main_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim_blanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('[')) {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_main_group || line.starts_with('#') || equals == std::string_view::npos) continue;
        const std::string_view key = trim_blanks(line.substr(0, equals));
        const std::string_view value = trim_blanks(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

std::string autostart_entry_text(std::string_view product_name, const std::filesystem::path& program) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=";
    text += product_name;
    text += "\nExec=" + quote_exec_argument(program.string()) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

std::filesystem::path current_program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

XdgAutostart::XdgAutostart(const PathService& paths, std::string identifier, std::string product_name,
                           std::filesystem::path program)
    : paths_(paths),
      identifier_(std::move(identifier)),
      product_name_(std::move(product_name)),
      program_(std::move(program)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
    auto config = paths_.user_config_dir();
    if (config) *config /= std::filesystem::path("autostart") / (identifier_ + ".desktop");
    return config;
}

Status XdgAutostart::enable() {
    const auto path = entry_path();
    if (!path) return fail(path.error());
    if (program_.empty()) return fail("Could not find the program's own file.");
    if (auto made = create_folders(path->parent_path()); !made) return made;
    return write_settings_file(*path, autostart_entry_text(product_name_, program_));
}

Status XdgAutostart::disable() {
    const auto path = entry_path();
    if (!path) return fail(path.error());
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(last_system_error_text());
    return {};
}

Result<bool> XdgAutostart::is_enabled() {
    const auto path = entry_path();
    if (!path) return fail(path.error());
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0 && errno == ENOENT) return false;
    auto contents = read_whole_file(*path);
    if (!contents) return fail(contents.error());
    return autostart_entry_enabled(*contents);
}

}  // namespace quorvalen
