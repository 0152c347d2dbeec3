#pragma once
#include <string>

namespace quorvalen::e2e {

// The whole screen of the display ":N" as a PNG file; false when it could not be taken.
bool take_screenshot(const std::string& display, const std::string& file);

// The mean grey level of an image from 0 (black) to 1 (white); -1 when it cannot be read.
double mean_brightness(const std::string& image);

}  // namespace quorvalen::e2e
