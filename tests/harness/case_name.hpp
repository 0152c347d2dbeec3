#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace quorvalen::testing {

// A table row's description as a test name: "focus moved during the look" -> FocusMovedDuringTheLook.
inline std::string case_name(std::string_view what) {
    std::string name;
    bool word_start = true;
    for (const char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_start = false;
    }
    return name;
}

}  // namespace quorvalen::testing
