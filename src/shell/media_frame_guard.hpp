#pragma once
#include <string_view>

namespace quorvalen {

// A document-start script for every frame: a frame whose origin is not the top-level page's gets
// no microphone or camera. The engine's permission request does not say which frame asks, so the
// decision kept for the page's origin must never reach a frame of another origin inside it.
std::string_view media_frame_guard_script();

}  // namespace quorvalen
