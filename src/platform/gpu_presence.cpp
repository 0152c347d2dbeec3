#include "platform/gpu_presence.hpp"

#include <unistd.h>

#include "support/folder_walk.hpp"

namespace quorvalen {

bool gpu_render_node_available(const std::filesystem::path& dri_folder) {
    // A handful of cards at most; the bound only keeps a strange folder from being read to its end.
    constexpr std::size_t kMaxEntries = 1024;
    bool found = false;
    (void)walk_folder(dri_folder, kMaxEntries, [&](const std::filesystem::directory_entry& entry) {
        found = entry.path().filename().string().starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0;
        return !found;
    });
    return found;
}

}  // namespace quorvalen
