#pragma once

namespace quorvalen {

// What the updater answers when an install cannot go on; the causes follow the colon.
inline constexpr const char* kInstallFailedPrefix = "The update could not be installed: ";
inline constexpr const char* kProgramUnknownText = "the program's file is unknown.";
inline constexpr const char* kInstallerBusyText = "another Quorvalen process is installing an update right now.";

// The page let go of the update before its program file was replaced: nothing was installed.
inline constexpr const char* kClosedBeforeInstallText = "The update was closed before it was installed.";
// A close that came after the replace: the new program is in place whatever the page does now.
inline constexpr const char* kAlreadyInstalledText =
    "The update is already installed and can no longer be stopped; Quorvalen runs the new version from its next "
    "start.";

}  // namespace quorvalen
