#include "platform/gpu_presence.hpp"

#include <unistd.h>

#include <system_error>

namespace quorvalen {

bool gpu_render_node_available(const std::filesystem::path& dri_folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
        if (!entry.path().filename().string().starts_with("renderD")) continue;
        if (access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace quorvalen
