#include "platform/x11_key_grabber.hpp"

#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstring>
#include <optional>
#include <set>

#include "platform/xcb_reply.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_texts.hpp"

// Last: Xlib defines macros (Status, None) that the program's headers use as names.
#include <X11/Xlib.h>

namespace quorvalen {
namespace {

constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;
// The eight modifier bits of a key event's state; the rest are pointer buttons.
constexpr std::uint16_t kModifierBits = 0xFF;
// How long a release waits for the press of a key repeat; the server sends the two together, so
// only a busy machine makes it wait at all.
constexpr int kRepeatWaitMs = 25;

X11KeyGrabber::Keymap read_keymap(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    X11KeyGrabber::Keymap keymap;
    keymap.min_keycode = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const XcbReply<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
    if (!reply) return keymap;
    keymap.per_keycode = reply->keysyms_per_keycode;
    const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    keymap.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return keymap;
}

bool keycode_gives(const X11KeyGrabber::Keymap& keymap, std::uint8_t keycode, std::uint32_t keysym) {
    if (keycode < keymap.min_keycode || keymap.per_keycode == 0) return false;
    const std::size_t first = static_cast<std::size_t>(keycode - keymap.min_keycode) * keymap.per_keycode;
    for (std::size_t i = 0; i < keymap.per_keycode && first + i < keymap.keysyms.size(); ++i) {
        if (keymap.keysyms[first + i] == keysym) return true;
    }
    return false;
}

// The modifier bits that Num Lock, Alt and Super set on this keyboard; the usual ones where the
// keyboard's table does not say.
X11KeyGrabber::ModifierMasks read_modifier_masks(xcb_connection_t* c, const X11KeyGrabber::Keymap& keymap) {
    X11KeyGrabber::ModifierMasks masks;
    const XcbReply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!reply) return masks;
    const auto* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per_modifier = reply->keycodes_per_modifier;
    // Shift, Lock and Control are fixed; Mod1 to Mod5 are the keyboard's choice.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const auto bit = static_cast<std::uint16_t>(1u << modifier);
        for (int i = 0; i < per_modifier; ++i) {
            const std::uint8_t keycode = keycodes[modifier * per_modifier + i];
            if (keycode == 0) continue;
            if (keycode_gives(keymap, keycode, XK_Num_Lock)) masks.num_lock = bit;
            if (keycode_gives(keymap, keycode, XK_Alt_L)) masks.alt = bit;
            if (keycode_gives(keymap, keycode, XK_Super_L)) masks.super = bit;
        }
    }
    return masks;
}

}  // namespace

std::uint32_t keysym_of(const Accelerator& accelerator) {
    const KeySym keysym = XStringToKeysym(accelerator.keysym.c_str());
    return keysym == NoSymbol ? 0 : static_cast<std::uint32_t>(keysym);
}

std::optional<std::uint8_t> keycode_of_keysym(const X11KeyGrabber::Keymap& keymap, std::uint32_t keysym) {
    if (keymap.per_keycode == 0 || keysym == 0) return std::nullopt;
    const std::size_t keycodes = keymap.keysyms.size() / keymap.per_keycode;
    for (std::size_t level = 0; level < keymap.per_keycode; ++level) {
        for (std::size_t i = 0; i < keycodes; ++i) {
            if (keymap.keysyms[i * keymap.per_keycode + level] == keysym) {
                return static_cast<std::uint8_t>(keymap.min_keycode + i);
            }
        }
    }
    return std::nullopt;
}

Result<std::unique_ptr<X11KeyGrabber>> X11KeyGrabber::connect(KeyGrabListener listener, const char* display_name) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display_name, &screen_number);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return fail(std::string(kShortcutsWithoutDisplayText));
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(c);
        return fail(std::string(kShortcutsWithoutDisplayText));
    }
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        const int error = errno;
        xcb_disconnect(c);
        return fail(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
    }
    auto keymap = read_keymap(c);
    const auto masks = read_modifier_masks(c, keymap);
    return std::unique_ptr<X11KeyGrabber>(
        new X11KeyGrabber(c, screens.data->root, std::move(keymap), masks, std::move(listener), wake_fd));
}

X11KeyGrabber::X11KeyGrabber(xcb_connection_t* connection, std::uint32_t root, Keymap keymap, ModifierMasks masks,
                             KeyGrabListener listener, int wake_fd)
    : connection_(connection),
      root_(root),
      keymap_(std::move(keymap)),
      masks_(masks),
      listener_(std::move(listener)),
      wake_fd_(wake_fd),
      thread_([this] { read_events(); }) {}

X11KeyGrabber::~X11KeyGrabber() {
    stopping_ = true;
    wake();
    thread_.join();
    xcb_disconnect(connection_);
    close(wake_fd_);
}

void X11KeyGrabber::wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
}

std::vector<std::uint16_t> X11KeyGrabber::lock_variants(std::uint16_t modifiers) const {
    const std::set<std::uint16_t> variants{
        modifiers, static_cast<std::uint16_t>(modifiers | kLockMask),
        static_cast<std::uint16_t>(modifiers | masks_.num_lock),
        static_cast<std::uint16_t>(modifiers | kLockMask | masks_.num_lock)};
    return {variants.begin(), variants.end()};
}

std::expected<void, GrabError> X11KeyGrabber::grab(const Accelerator& accelerator) {
    const auto keycode = keycode_of_keysym(keymap_, keysym_of(accelerator));
    if (!keycode) return std::unexpected(GrabError{GrabRefusal::NoSuchKey, {}});
    std::uint16_t modifiers = 0;
    if (accelerator.shift) modifiers |= XCB_MOD_MASK_SHIFT;
    if (accelerator.control) modifiers |= XCB_MOD_MASK_CONTROL;
    if (accelerator.alt) modifiers |= masks_.alt;
    if (accelerator.super) modifiers |= masks_.super;
    const KeyCombination combination{*keycode, modifiers};

    std::lock_guard lock(mutex_);
    if (const auto found = grabbed_.find(combination); found != grabbed_.end()) {
        if (found->second == accelerator) return {};
        return std::unexpected(GrabError{GrabRefusal::Failed, "another registered shortcut uses the same keys."});
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto variant : lock_variants(modifiers)) {
        cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, variant, *keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    }
    std::optional<std::uint8_t> error_code;
    for (const auto cookie : cookies) {
        const XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
        if (error && !error_code) error_code = error->error_code;
    }
    // Waiting for the answers may have read key events off the connection for the thread.
    wake();
    if (error_code) {
        // Only this client's grabs are let go: those the others hold stay theirs.
        ungrab(combination);
        if (*error_code == kBadAccess) return std::unexpected(GrabError{GrabRefusal::Taken, {}});
        return std::unexpected(GrabError{GrabRefusal::Failed, "X error " + std::to_string(*error_code) + "."});
    }
    if (xcb_connection_has_error(connection_) != 0) {
        return std::unexpected(GrabError{GrabRefusal::Failed, "the connection to the X server was lost."});
    }
    grabbed_.emplace(combination, accelerator);
    return {};
}

void X11KeyGrabber::ungrab(KeyCombination combination) {
    // Waited for, so that the combination is free for others once this returns.
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto variant : lock_variants(combination.second)) {
        cookies.push_back(xcb_ungrab_key_checked(connection_, combination.first, root_, variant));
    }
    for (const auto cookie : cookies) XcbReply<xcb_generic_error_t>(xcb_request_check(connection_, cookie));
    wake();
}

void X11KeyGrabber::release(const Accelerator& accelerator) {
    std::lock_guard lock(mutex_);
    for (auto it = grabbed_.begin(); it != grabbed_.end(); ++it) {
        if (it->second != accelerator) continue;
        ungrab(it->first);
        grabbed_.erase(it);
        return;
    }
}

void X11KeyGrabber::on_press(std::uint8_t keycode, std::uint16_t state) {
    if (held_.contains(keycode)) return;
    const auto modifiers = static_cast<std::uint16_t>(state & kModifierBits & ~(kLockMask | masks_.num_lock));
    Accelerator accelerator;
    {
        std::lock_guard lock(mutex_);
        const auto found = grabbed_.find({keycode, modifiers});
        if (found == grabbed_.end()) return;
        accelerator = found->second;
    }
    held_.emplace(keycode, accelerator);
    listener_(accelerator, KeyState::Pressed);
}

void X11KeyGrabber::on_release(std::uint8_t keycode) {
    const auto found = held_.find(keycode);
    if (found == held_.end()) return;
    const auto accelerator = std::move(found->second);
    held_.erase(found);
    listener_(accelerator, KeyState::Released);
}

void X11KeyGrabber::read_events() {
    pthread_setname_np(pthread_self(), "global-shortcut");
    const int x_fd = xcb_get_file_descriptor(connection_);
    // A held key repeats as a release and a press with the same time. A release therefore waits
    // a moment for the press that would make it a repeat; a repeat's pair is dropped.
    std::optional<xcb_key_release_event_t> release;
    while (!stopping_) {
        while (true) {
            const XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(connection_));
            if (!event) break;
            const auto type = event->response_type & 0x7F;
            if (release) {
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
                if (type == XCB_KEY_PRESS && press->detail == release->detail && press->time == release->time) {
                    release.reset();
                    continue;
                }
                on_release(release->detail);
                release.reset();
            }
            if (type == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
                on_press(press->detail, press->state);
            } else if (type == XCB_KEY_RELEASE) {
                release = *reinterpret_cast<const xcb_key_release_event_t*>(event.get());
            }
        }
        // A lost server sends nothing more; the grabs ended with it.
        if (xcb_connection_has_error(connection_) != 0) break;
        std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
        const int ready = poll(fds.data(), fds.size(), release ? kRepeatWaitMs : -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready == 0 && release) {
            on_release(release->detail);
            release.reset();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!read(wake_fd_, &count, sizeof count);
        }
    }
    if (release) on_release(release->detail);
}

KeyGrabberConnector x11_key_grabber_connector() {
    return [](KeyGrabListener listener) -> Result<std::unique_ptr<KeyGrabber>> {
        auto grabber = X11KeyGrabber::connect(std::move(listener));
        if (!grabber) return fail(grabber.error());
        return std::unique_ptr<KeyGrabber>(std::move(*grabber));
    };
}

}  // namespace quorvalen
