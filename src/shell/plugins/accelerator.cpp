#include "shell/plugins/accelerator.hpp"

#include <optional>
#include <vector>

#include "support/ascii.hpp"

namespace quorvalen {
namespace {

struct NamedKey {
    std::vector<std::string_view> names;
    std::string_view keysym;
    std::string_view label;
};

const std::vector<NamedKey>& named_keys() {
    static const std::vector<NamedKey> table{
        {{"Space"}, "space", "Space"},
        {{"Tab"}, "Tab", "Tab"},
        {{"Enter", "Return"}, "Return", "Enter"},
        {{"Escape", "Esc"}, "Escape", "Esc"},
        {{"Backspace"}, "BackSpace", "Backspace"},
        {{"Delete", "Del"}, "Delete", "Delete"},
        {{"Insert"}, "Insert", "Insert"},
        {{"Home"}, "Home", "Home"},
        {{"End"}, "End", "End"},
        {{"PageUp"}, "Page_Up", "Page Up"},
        {{"PageDown"}, "Page_Down", "Page Down"},
        {{"Up", "ArrowUp"}, "Up", "Up"},
        {{"Down", "ArrowDown"}, "Down", "Down"},
        {{"Left", "ArrowLeft"}, "Left", "Left"},
        {{"Right", "ArrowRight"}, "Right", "Right"},
        {{"Plus"}, "plus", "Plus"},
        {{"CapsLock", "Capslock"}, "Caps_Lock", "Caps Lock"},
        {{"NumLock", "Numlock"}, "Num_Lock", "Num Lock"},
        {{"ScrollLock", "Scrolllock"}, "Scroll_Lock", "Scroll Lock"},
        {{"PrintScreen"}, "Print", "Print"},
        {{"Pause"}, "Pause", "Pause"},
        {{"VolumeUp", "AudioVolumeUp"}, "XF86AudioRaiseVolume", "Volume Up"},
        {{"VolumeDown", "AudioVolumeDown"}, "XF86AudioLowerVolume", "Volume Down"},
        {{"VolumeMute", "AudioVolumeMute"}, "XF86AudioMute", "Mute"},
        {{"MediaNextTrack", "MediaTrackNext"}, "XF86AudioNext", "Next Track"},
        {{"MediaPreviousTrack", "MediaPrevTrack", "MediaTrackPrevious", "MediaTrackPrev"}, "XF86AudioPrev", "Previous Track"},
        {{"MediaStop"}, "XF86AudioStop", "Stop"},
        {{"MediaPlayPause"}, "XF86AudioPlay", "Play/Pause"},
        // Media keyboards have one play key, which plays and pauses.
        {{"MediaPlay"}, "XF86AudioPlay", "Play"},
        {{"MediaPause"}, "XF86AudioPause", "Media Pause"},
        {{"NumAdd", "NumpadAdd", "NumPlus", "NumpadPlus"}, "KP_Add", "Num +"},
        {{"NumSub", "NumSubtract", "NumpadSubtract"}, "KP_Subtract", "Num -"},
        {{"NumMult", "NumMultiply", "NumpadMultiply"}, "KP_Multiply", "Num *"},
        {{"NumDiv", "NumDivide", "NumpadDivide"}, "KP_Divide", "Num /"},
        {{"NumDec", "NumDecimal", "NumpadDecimal"}, "KP_Decimal", "Num ."},
        {{"NumEnter", "NumpadEnter"}, "KP_Enter", "Num Enter"},
        {{"NumEqual", "NumpadEqual"}, "KP_Equal", "Num ="},
        {{"-", "Minus"}, "minus", "-"},
        {{"=", "Equal"}, "equal", "="},
        {{",", "Comma"}, "comma", ","},
        {{".", "Period"}, "period", "."},
        {{"/", "Slash"}, "slash", "/"},
        {{";", "Semicolon"}, "semicolon", ";"},
        {{"'", "Quote"}, "apostrophe", "'"},
        {{"[", "BracketLeft"}, "bracketleft", "["},
        {{"]", "BracketRight"}, "bracketright", "]"},
        {{"\\", "Backslash"}, "backslash", "\\"},
        {{"`", "Backquote"}, "grave", "`"},
    };
    return table;
}

std::string_view trimmed(std::string_view part) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    return part;
}

// A number 1 to `last` written without sign or leading zero.
std::optional<int> small_number(std::string_view digits, int last) {
    if (digits.empty() || digits.size() > 2 || digits.front() == '0') return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value <= last ? std::optional<int>(value) : std::nullopt;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Letters, digits, F1 to F24, Num0 to Num9 and the named keys.
bool set_key(std::string_view name, Accelerator& accelerator) {
    if (name.size() == 4 && starts_with_ignoring_case(name, "Key") && is_ascii_alpha(name[3])) name.remove_prefix(3);
    if (name.size() == 6 && starts_with_ignoring_case(name, "Digit") && is_ascii_digit(name[5])) name.remove_prefix(5);
    if (name.size() == 1 && is_ascii_alpha(name[0])) {
        accelerator.keysym = std::string(1, ascii_lower(name[0]));
        accelerator.key_label = std::string(1, static_cast<char>(ascii_lower(name[0]) - 'a' + 'A'));
        return true;
    }
    if (name.size() == 1 && is_ascii_digit(name[0])) {
        accelerator.keysym = accelerator.key_label = std::string(name);
        return true;
    }
    if (starts_with_ignoring_case(name, "F") && small_number(name.substr(1), 24)) {
        accelerator.keysym = accelerator.key_label = "F" + std::string(name.substr(1));
        return true;
    }
    for (const std::string_view prefix : {"Numpad", "Num"}) {
        if (name.size() == prefix.size() + 1 && starts_with_ignoring_case(name, prefix) && is_ascii_digit(name.back())) {
            accelerator.keysym = std::string("KP_") + name.back();
            accelerator.key_label = std::string("Num ") + name.back();
            return true;
        }
    }
    for (const auto& key : named_keys()) {
        for (const auto known : key.names) {
            if (!equal_ignoring_ascii_case(known, name)) continue;
            accelerator.keysym = std::string(key.keysym);
            accelerator.key_label = std::string(key.label);
            return true;
        }
    }
    return false;
}

bool set_modifier(std::string_view name, Accelerator& accelerator) {
    const auto is = [name](std::initializer_list<std::string_view> names) {
        for (const auto known : names) {
            if (equal_ignoring_ascii_case(known, name)) return true;
        }
        return false;
    };
    if (is({"Control", "Ctrl", "Command", "Cmd", "CommandOrControl", "CmdOrCtrl", "CommandOrCtrl", "CmdOrControl"})) {
        accelerator.control = true;
    } else if (is({"Shift"})) {
        accelerator.shift = true;
    } else if (is({"Alt", "Option"})) {
        accelerator.alt = true;
    } else if (is({"Super", "Meta"})) {
        accelerator.super = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    Accelerator accelerator;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        const auto plus = text.find('+', start);
        const auto part = trimmed(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        if (part.empty()) return fail("The accelerator " + quoted + " has an empty part.");
        if (have_key) {
            Accelerator ignored;
            return fail("The accelerator " + quoted +
                        (set_modifier(part, ignored) ? " names a modifier after its key." : " has more than one key."));
        }
        if (!set_modifier(part, accelerator)) {
            if (!set_key(part, accelerator)) {
                return fail("The accelerator " + quoted + " names an unknown key: " + std::string(part) + ".");
            }
            have_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return fail("The accelerator " + quoted + " has no key.");
    return accelerator;
}

std::string accelerator_label(const Accelerator& accelerator) {
    std::string label;
    if (accelerator.control) label += "Ctrl+";
    if (accelerator.shift) label += "Shift+";
    if (accelerator.alt) label += "Alt+";
    if (accelerator.super) label += "Super+";
    return label + accelerator.key_label;
}

}  // namespace quorvalen
