#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/plugins/global_shortcut/key_grabber.hpp"

struct xcb_connection_t;

namespace quorvalen {

// Key grabs on the root window over an X11 connection of the program's own (XCB: each request's
// error goes to its caller, where Xlib has one handler for the whole process, which GDK owns).
// Each combination is grabbed four times, with and without Caps Lock and Num Lock; a thread of its
// own reads the key events. Closing the connection ends every grab.
class X11KeyGrabber final : public KeyGrabber {
public:
    // Connects to the display (DISPLAY when null) and reads its keyboard's layout.
    static Result<std::unique_ptr<X11KeyGrabber>> connect(KeyGrabListener listener, const char* display_name = nullptr);
    ~X11KeyGrabber() override;
    X11KeyGrabber(const X11KeyGrabber&) = delete;
    X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

    std::expected<void, GrabError> grab(const Accelerator& accelerator) override;
    void release(const Accelerator& accelerator) override;

    // Which modifier bits the keyboard gives its keys; read once at the start.
    struct ModifierMasks {
        std::uint16_t alt = 0x08;     // Mod1
        std::uint16_t num_lock = 0x10;  // Mod2
        std::uint16_t super = 0x40;   // Mod4
    };
    struct Keymap {
        std::uint8_t min_keycode = 8;
        std::uint8_t per_keycode = 0;
        std::vector<std::uint32_t> keysyms;
    };

private:
    // A grabbed key with its modifiers, lock keys left out.
    using KeyCombination = std::pair<std::uint8_t, std::uint16_t>;

    X11KeyGrabber(xcb_connection_t* connection, std::uint32_t root, Keymap keymap, ModifierMasks masks,
                  KeyGrabListener listener, int wake_fd);

    std::vector<std::uint16_t> lock_variants(std::uint16_t modifiers) const;
    void ungrab(KeyCombination combination);
    void wake();
    void read_events();
    void on_press(std::uint8_t keycode, std::uint16_t state);
    void on_release(std::uint8_t keycode);

    xcb_connection_t* connection_;
    std::uint32_t root_;
    Keymap keymap_;
    ModifierMasks masks_;
    KeyGrabListener listener_;
    int wake_fd_;
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::map<KeyCombination, Accelerator> grabbed_;
    // Thread only: what each held key pressed, so that its release reaches the same shortcut
    // whatever modifiers were let go first.
    std::map<std::uint8_t, Accelerator> held_;
    std::thread thread_;
};

// The keysym of the accelerator's key; 0 for none.
std::uint32_t keysym_of(const Accelerator& accelerator);

// The first keycode that gives `keysym`, lower shift levels first, as Xlib looks it up.
std::optional<std::uint8_t> keycode_of_keysym(const X11KeyGrabber::Keymap& keymap, std::uint32_t keysym);

KeyGrabberConnector x11_key_grabber_connector();

}  // namespace quorvalen
