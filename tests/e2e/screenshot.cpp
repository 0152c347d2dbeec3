#include "screenshot.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorvalen::e2e {

bool take_screenshot(const std::string& display, const std::string& file) {
    const std::string command = "DISPLAY=" + display + " import -window root '" + file + "'";
    return std::system(command.c_str()) == 0;
}

double mean_brightness(const std::string& image) {
    const std::string command = "convert '" + image + "' -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
    pclose(pipe);
    return read ? std::atof(text) : -1;
}

}  // namespace quorvalen::e2e
