#pragma once
#include <compare>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

// A key combination as pages write it ("CommandOrControl+Shift+K", "Alt+F9"): modifiers, then one
// key, joined by "+", names in any letter case. Linux has no Command key: Command and
// CommandOrControl mean Control, Meta means Super.
struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    // The X keysym name of the key ("k", "F9", "Return", "plus").
    std::string keysym;
    // How menus show the key ("K", "F9", "Enter", "Plus").
    std::string key_label;

    auto operator<=>(const Accelerator&) const = default;
};

// Refuses an unknown modifier or key name, a missing key and anything after the key.
Result<Accelerator> parse_accelerator(std::string_view text);

// "Ctrl+Shift+K": how a menu shows the accelerator.
std::string accelerator_label(const Accelerator& accelerator);

}  // namespace quorvalen
