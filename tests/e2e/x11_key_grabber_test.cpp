// Key grabs on a virtual display: a grabbed combination is heard when typed, whatever lock keys
// are on and however long it is held, another client's grab is refused, and a released one is
// free for others again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "key_grab_client.hpp"
#include "platform/x11_key_grabber.hpp"
#include "virtual_display.hpp"

// Xlib's masks and keysyms, after the program's headers: X11 defines macros such as None.
#include <X11/X.h>
#include <X11/keysym.h>
#include "x11_windows.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

// What the grabber heard, as "<combination> Pressed|Released".
class Heard {
public:
    KeyGrabListener listener() {
        return [this](const Accelerator& accelerator, KeyState state) {
            std::lock_guard lock(mutex_);
            seen_.push_back(accelerator_label(accelerator) + (state == KeyState::Pressed ? " Pressed" : " Released"));
        };
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

Accelerator accelerator(std::string_view text) {
    auto parsed = parse_accelerator(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Accelerator{});
}

int xdotool(const VirtualDisplay& display, const std::string& arguments) {
    return std::system(("DISPLAY=" + display.name() + " xdotool " + arguments).c_str());
}

class X11KeyGrabs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ready()) << "Xvfb did not start";
        auto connected = X11KeyGrabber::connect(heard.listener(), display.name().c_str());
        ASSERT_TRUE(connected) << connected.error();
        grabber = std::move(*connected);
    }

    VirtualDisplay display;
    Heard heard;
    std::unique_ptr<X11KeyGrabber> grabber;
};

TEST_F(X11KeyGrabs, AGrabbedCombinationIsHeardWhateverLockKeysAreOn) {
    ASSERT_TRUE(grabber->grab(accelerator("CommandOrControl+Shift+K")));
    const std::vector<std::string> one_press{"Ctrl+Shift+K Pressed", "Ctrl+Shift+K Released"};
    for (const std::string lock : {"", "Caps_Lock", "Num_Lock"}) {
        heard.clear();
        // The lock key is switched on before the combination and off again after it.
        const auto keys = lock.empty() ? std::string("ctrl+shift+k") : lock + " ctrl+shift+k " + lock;
        ASSERT_EQ(xdotool(display, "key --delay 100 " + keys), 0);
        ASSERT_TRUE(eventually([&] { return heard.seen().size() >= 2; }, 5s)) << lock;
        EXPECT_EQ(heard.seen(), one_press) << lock;
    }
}

TEST_F(X11KeyGrabs, AHeldCombinationIsOnePressAndOneRelease) {
    ASSERT_TRUE(grabber->grab(accelerator("Alt+F9")));
    ASSERT_EQ(xdotool(display, "keydown alt+F9 sleep 1.2 keyup alt+F9"), 0);
    ASSERT_TRUE(eventually([&] { return heard.seen().size() >= 2; }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(heard.seen(), (std::vector<std::string>{"Alt+F9 Pressed", "Alt+F9 Released"}));
}

TEST_F(X11KeyGrabs, AnotherClientsGrabIsRefusedAndAReleasedOneIsFreeAgain) {
    KeyGrabClient other(display.name());
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.grab(Mod1Mask, XK_F9));
    const auto refused = grabber->grab(accelerator("Alt+F9"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, GrabRefusal::Taken);

    // The refusal left none of its lock-key variants behind: the combination with Caps Lock on
    // is free for another client.
    KeyGrabClient third(display.name());
    ASSERT_TRUE(third.connected());
    EXPECT_TRUE(third.grab(Mod1Mask | LockMask, XK_F9));

    ASSERT_TRUE(grabber->grab(accelerator("Ctrl+Shift+K")));
    EXPECT_FALSE(third.grab(ControlMask | ShiftMask, XK_k));
    grabber->release(accelerator("Ctrl+Shift+K"));
    EXPECT_TRUE(third.grab(ControlMask | ShiftMask, XK_k));
}

TEST_F(X11KeyGrabs, ClosingTheConnectionEndsEveryGrab) {
    ASSERT_TRUE(grabber->grab(accelerator("Ctrl+Shift+K")));
    grabber.reset();
    KeyGrabClient other(display.name());
    ASSERT_TRUE(other.connected());
    EXPECT_TRUE(other.grab(ControlMask | ShiftMask, XK_k));
}

TEST(X11KeyGrabsWithoutDisplay, ConnectingFailsWithItsText) {
    const auto connected = X11KeyGrabber::connect([](const Accelerator&, KeyState) {}, ":");
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "Global shortcuts need an X11 display, and none could be opened.");
}

TEST(X11Keysyms, EveryKeyTheShortcutsNameHasAKeysym) {
    for (const char* text : {"A", "Z", "0", "9", "F1", "F24", "Num0", "Num9", "`", "\\", "[", "]", ",", "=", "-", ".",
                             "'", ";", "/", "Plus", "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End",
                             "Home", "Insert", "PageDown", "PageUp", "PrintScreen", "ScrollLock", "NumLock", "Pause",
                             "Down", "Left", "Right", "Up", "Esc", "NumAdd", "NumDecimal", "NumDivide", "NumEnter",
                             "NumEqual", "NumMultiply", "NumSubtract", "VolumeDown", "VolumeUp", "VolumeMute",
                             "MediaPlay", "MediaPause", "MediaPlayPause", "MediaStop", "MediaTrackNext",
                             "MediaTrackPrev"}) {
        EXPECT_NE(keysym_of(accelerator(text)), 0U) << text;
    }
    EXPECT_EQ(keysym_of(accelerator("Ctrl+K")), static_cast<std::uint32_t>(XK_k));
    EXPECT_EQ(keysym_of(accelerator("Alt+F9")), static_cast<std::uint32_t>(XK_F9));
}

TEST(X11Keysyms, AKeycodeIsFoundAtTheLowestShiftLevelFirst) {
    // Keycodes 8 to 10, two levels each: 8 = a/A, 9 = 1/exclam, 10 = exclam/(none).
    const X11KeyGrabber::Keymap keymap{8, 2, {XK_a, XK_A, XK_1, XK_exclam, XK_exclam, 0}};
    EXPECT_EQ(keycode_of_keysym(keymap, XK_a), std::optional<std::uint8_t>(8));
    EXPECT_EQ(keycode_of_keysym(keymap, XK_A), std::optional<std::uint8_t>(8));
    EXPECT_EQ(keycode_of_keysym(keymap, XK_exclam), std::optional<std::uint8_t>(10));
    EXPECT_EQ(keycode_of_keysym(keymap, XK_F9), std::nullopt);
    EXPECT_EQ(keycode_of_keysym(keymap, 0), std::nullopt);
}

}  // namespace
}  // namespace quorvalen::e2e
