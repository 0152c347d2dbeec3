// Key combinations as pages write them for menu items and global shortcuts.
#include <gtest/gtest.h>

#include "shell/plugins/accelerator.hpp"

namespace quorvalen {
namespace {

// Each text is parsed once and checked in two forms: the label, which is the same for all
// spellings of a combination, and the keysym, which is the X11 name of the key alone.
// `Super+Meta+F24` shows two names folding into one modifier, and `Option + Enter` shows that
// spaces around the separator are ignored. Since `+` separates the parts, the plus key is written
// as the word `Plus`. Keypad keys stay distinct from their main-block twins: `Plus` gives `plus`,
// but `NumPlus` gives `KP_Add`.
TEST(Accelerator, ReadsModifiersAndKeysInAnyLetterCase) {
    const struct {
        const char* text;
        const char* label;
        const char* keysym;
    } cases[] = {
        {"CommandOrControl+Shift+K", "Ctrl+Shift+K", "k"},
        {"cmdorctrl+q", "Ctrl+Q", "q"},
        {"Alt+F9", "Alt+F9", "F9"},
        {"Super+Meta+F24", "Super+F24", "F24"},
        {"Option + Enter", "Alt+Enter", "Return"},
        {"Ctrl+Plus", "Ctrl+Plus", "plus"},
        {"Shift+KeyA", "Shift+A", "a"},
        {"Digit7", "7", "7"},
        {"Control+Num5", "Ctrl+Num 5", "KP_5"},
        {"Ctrl+/", "Ctrl+/", "slash"},
        {"MediaPlayPause", "Play/Pause", "XF86AudioPlay"},
        {"Esc", "Esc", "Escape"},
        {"Ctrl+NumpadAdd", "Ctrl+Num +", "KP_Add"},
        {"Ctrl+NumPlus", "Ctrl+Num +", "KP_Add"},
        {"NumpadSubtract", "Num -", "KP_Subtract"},
        {"NumpadMultiply", "Num *", "KP_Multiply"},
        {"NumpadDivide", "Num /", "KP_Divide"},
        {"NumpadDecimal", "Num .", "KP_Decimal"},
        {"Alt+NumpadEnter", "Alt+Num Enter", "KP_Enter"},
        {"NumEqual", "Num =", "KP_Equal"},
        {"Numpad0", "Num 0", "KP_0"},
        {"MediaPlay", "Play", "XF86AudioPlay"},
        {"MediaPause", "Media Pause", "XF86AudioPause"},
        {"MediaTrackNext", "Next Track", "XF86AudioNext"},
        {"MediaTrackPrevious", "Previous Track", "XF86AudioPrev"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_accelerator(c.text);
        // Has to stop the test on failure, because the next lines dereference the parsed value.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(accelerator_label(*parsed), c.label) << c.text;
        EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
    }
}

// A modifier must come before the key, and exactly one key must follow. Function keys end at 24
// and take no leading zero, so `F24` parses in the test above while `F25` and `F01` are unknown
// keys. The messages quote the whole text as the page wrote it.
TEST(Accelerator, RefusesWhatNamesNoSingleKnownKey) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "The accelerator \"\" has an empty part."},
        {"Ctrl+", "The accelerator \"Ctrl+\" has an empty part."},
        {"Ctrl+Shift", "The accelerator \"Ctrl+Shift\" has no key."},
        {"Ctrl+K+L", "The accelerator \"Ctrl+K+L\" has more than one key."},
        {"K+Ctrl", "The accelerator \"K+Ctrl\" names a modifier after its key."},
        {"Hyper+K", "The accelerator \"Hyper+K\" names an unknown key: Hyper."},
        {"Ctrl+F25", "The accelerator \"Ctrl+F25\" names an unknown key: F25."},
        {"Ctrl+F01", "The accelerator \"Ctrl+F01\" names an unknown key: F01."},
        {"Ctrl+é", "The accelerator \"Ctrl+é\" names an unknown key: é."},
    };
    // Compares whole results, so a text that parses by mistake fails here as well as one with the
    // wrong message.
    for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), Result<Accelerator>(fail(c.error))) << c.text;
}

}  // namespace
}  // namespace quorvalen
