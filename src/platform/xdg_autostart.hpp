#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/autostart.hpp"
#include "shell/paths.hpp"

namespace quorvalen {

// Start at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
class XdgAutostart final : public Autostart {
public:
    XdgAutostart(const PathService& paths, std::string identifier, std::string product_name,
                 std::filesystem::path program);

    Status enable() override;
    Status disable() override;
    // Registered when the entry exists and autostart_entry_enabled holds for it.
    Result<bool> is_enabled() override;

    Result<std::filesystem::path> entry_path() const;

private:
    const PathService& paths_;
    std::string identifier_;
    std::string product_name_;
    std::filesystem::path program_;
};

// The desktop entry's text; Exec quotes the program path as desktop entries require.
std::string autostart_entry_text(std::string_view product_name, const std::filesystem::path& program);

// Whether a desktop entry still starts at login: neither Hidden=true nor
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group (how desktops switch an entry off
// without removing it).
bool autostart_entry_enabled(std::string_view text);

// The running program's own file (/proc/self/exe).
std::filesystem::path current_program_path();

}  // namespace quorvalen
