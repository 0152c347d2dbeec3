#pragma once
#include <string>
#include <vector>

namespace quorvalen {

// What a second launch of the program passes to the running instance.
struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

}  // namespace quorvalen
