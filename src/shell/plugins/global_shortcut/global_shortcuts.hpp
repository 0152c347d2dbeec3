#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/global_shortcut/key_grabber.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// Shortcuts one register or unregister call may name, and that one window's page may hold.
inline constexpr std::size_t kMaxShortcutsPerCall = 64;
inline constexpr std::size_t kMaxPageShortcuts = 128;

// The shortcuts pages have registered, each held for the page of one window: its presses and
// releases reach that page as its handler event, and they end with the page (a new document in
// the window, or the window's end) and at exit. The desktop is reached on the first registration.
class GlobalShortcuts : public std::enable_shared_from_this<GlobalShortcuts> {
public:
    GlobalShortcuts(Shell& app, KeyGrabberConnector connect);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    struct Request {
        // As the page wrote it; events carry this text.
        std::string text;
        Accelerator accelerator;
    };

    // All of them or none, within the page's bound; the same combination twice in one call counts
    // once.
    Status register_shortcuts(std::string_view window_label, const std::vector<Request>& requests,
                              const std::string& handler);
    // Those the window's page holds; others are left alone.
    void unregister(std::string_view window_label, const std::vector<Accelerator>& accelerators);
    void unregister_all(std::string_view window_label);
    bool is_registered(std::string_view window_label, const Accelerator& accelerator) const;

    // Whether a shortcut of any page is delivered under that event name.
    bool sends_event(std::string_view event) const;

    // The window's page ended.
    void release_window(std::string_view window_label);
    // Every grab ends and the desktop connection closes; later registrations fail.
    void stop();

private:
    struct Registration {
        std::string window_label;
        std::string text;
        std::string handler;
    };

    // On the UI thread.
    void deliver(const Accelerator& accelerator, KeyState state);
    // With the lock held: the grabber, connected on first use.
    Result<KeyGrabber*> grabber_locked();
    void release_locked(const std::vector<Accelerator>& accelerators);

    Shell& app_;
    KeyGrabberConnector connect_;
    mutable std::mutex mutex_;
    std::unique_ptr<KeyGrabber> grabber_;
    bool stopped_ = false;
    std::map<Accelerator, Registration> registered_;
};

// The application's shortcuts, made on first use and released with each window's page.
std::shared_ptr<GlobalShortcuts> global_shortcuts(Shell& app, const KeyGrabberConnector& connect);

// At exit: releases every shortcut, when any page ever registered one.
void stop_global_shortcuts(Shell& app);

}  // namespace quorvalen
