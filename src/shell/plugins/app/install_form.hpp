#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "shell/paths.hpp"

namespace quorvalen {

// Where the running program came from, as pages ask for it: "appimage" when it runs from a mounted
// AppImage, "deb" when the package manager installed its file, none for any other copy (a build
// folder, a file the updater placed).
struct InstallProbe {
    std::filesystem::path program;    // the running program's file
    std::string package_name;         // the Debian package that would hold it
    std::filesystem::path dpkg_info;  // /var/lib/dpkg/info
    EnvLookup env;
};

std::optional<std::string> install_form(const InstallProbe& probe);

}  // namespace quorvalen
