#include "shell/plugins/app/install_form.hpp"

#include <string_view>

#include "support/files.hpp"

namespace quorvalen {
namespace {

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// The package's file list names each installed path on a line of its own.
bool listed_by_package(const InstallProbe& probe) {
    if (probe.package_name.empty()) return false;
    const auto list = read_whole_file(probe.dpkg_info / (probe.package_name + ".list"));
    if (!list) return false;
    const std::string wanted = probe.program.string();
    std::string_view rest = *list;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (rest.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

std::optional<std::string> install_form(const InstallProbe& probe) {
    if (probe.program.empty()) return std::nullopt;
    // The AppImage runtime names its file and the folder it mounted; both must hold.
    const auto image = probe.env ? probe.env("APPIMAGE") : std::nullopt;
    const auto mounted = probe.env ? probe.env("APPDIR") : std::nullopt;
    if (image && mounted && image->starts_with('/') && mounted->starts_with('/') &&
        is_within(probe.program, *mounted)) {
        return "appimage";
    }
    if (listed_by_package(probe)) return "deb";
    return std::nullopt;
}

}  // namespace quorvalen
