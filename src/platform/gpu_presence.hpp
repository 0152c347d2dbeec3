#pragma once
#include <filesystem>

namespace quorvalen {

// Whether a GPU render node (renderD*) in `dri_folder` can be opened for reading and writing: the
// web engine renders with the GPU through it. Without one, its OpenGL is a software rasteriser.
bool gpu_render_node_available(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace quorvalen
