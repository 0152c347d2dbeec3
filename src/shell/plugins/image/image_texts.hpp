/*
 * Builds the sentences that say why an image is refused, taking the bounds as arguments so that
 * the text names the limit in force.
 */
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvalen {

// Texts of the images a page holds.

inline constexpr std::string_view kImagePageEndedText = "The page that asked for the image has ended.";
inline std::string page_image_bytes_text(std::size_t max_bytes) {
    // The shift turns bytes into whole MiB: 268435456 >> 20 gives 256.
    return "A page may hold at most " + std::to_string(max_bytes >> 20) +
           " MiB of image pixels; close the images it no longer needs.";
}
inline std::string page_images_count_text(std::size_t max_images) {
    return "A page may hold at most " + std::to_string(max_images) + " images; close the images it no longer needs.";
}

}  // namespace quorvalen
