#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/default_app_launcher.hpp"
#include "support/result.hpp"

namespace quorvalen {

struct FileManagerRevealSettings {
    // The bus the file manager is asked on; empty: the desktop's session bus (never one started
    // for the purpose).
    std::string bus_address;
    // How long the file manager has to answer, from the start of the request.
    std::chrono::milliseconds limit{8000};
    // Opens a folder, given as a file URI, with the desktop's default program; called on a worker
    // thread.
    std::function<Status(const std::string& uri)> open_folder = open_with_default_app;
};

// Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show the items, given as
// absolute paths, selected in their folders. Without a bus, without a file manager on it, or when
// it fails or does not answer within the limit, the folders that hold the items are opened with
// the default program instead, on a worker thread. `done` is called once with the outcome, from
// the main context of the calling thread, which must run for it.
void reveal_in_file_manager(std::vector<std::string> paths, FileManagerRevealSettings settings,
                            std::function<void(Status)> done);

}  // namespace quorvalen
