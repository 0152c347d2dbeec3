/*
 * Takes key combinations from the desktop for pages and sends their presses and releases back as
 * events. registered_ maps each combination to one window, text and handler: register_shortcuts
 * fills it once every grab has succeeded, and unregister, release_window and stop take entries
 * out. Key events start on the grabber's thread, move to the UI thread and are looked up there by
 * deliver(), so one whose shortcut has gone meanwhile is dropped. mutex_ guards the map, the
 * grabber and stopped_, but is not held while an event is emitted or the grabber is destroyed.
 */
#include "shell/plugins/global_shortcut/global_shortcuts.hpp"

#include <algorithm>

#include "shell/plugins/global_shortcut/global_shortcut_texts.hpp"

namespace quorvalen {
namespace {

// A number that names the combination to the page, the same for every spelling of it (FNV-1a).
std::uint32_t accelerator_id(const Accelerator& accelerator) {
    std::uint32_t hash = 2166136261u;
    // The newline keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise hash
    // the same text.
    for (const char c : accelerator_label(accelerator) + "\n" + accelerator.keysym) {
        // Without the cast, a byte above 127 could be sign-extended and change the upper bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string refusal_text(const GrabError& error, std::string_view text) {
    switch (error.kind) {
        case GrabRefusal::Taken:
            return shortcut_taken_text(text);
        case GrabRefusal::NoSuchKey:
            return shortcut_key_missing_text(text);
        case GrabRefusal::Failed:
            break;
    }
    return shortcut_failed_text(text, error.detail);
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(Shell& app, KeyGrabberConnector connect) : app_(app), connect_(std::move(connect)) {}

GlobalShortcuts::~GlobalShortcuts() { stop(); }

// weak_from_this() below needs this object to be owned by a shared_ptr, as global_shortcuts()
// makes it; otherwise the pointer is empty and events are dropped.
Result<KeyGrabber*> GlobalShortcuts::grabber_locked() {
    // Comes first, so that a registration after stop() cannot open a new connection.
    if (stopped_) return fail(std::string(kShortcutsEndedText));
    if (grabber_) return grabber_.get();
    // Key events come on the grabber's thread; they are matched on the UI thread, where pages
    // register and end, so that an event never reaches a page that no longer holds the shortcut.
    auto connected = connect_([weak = weak_from_this(), &app = app_](const Accelerator& accelerator, KeyState state) {
        app.run_on_main_thread([weak, accelerator, state] {
            if (const auto self = weak.lock()) self->deliver(accelerator, state);
        });
    });
    // A failure is not remembered: grabber_ stays empty and the next registration tries to connect
    // again.
    if (!connected) return fail(connected.error());
    grabber_ = std::move(*connected);
    return grabber_.get();
}

Status GlobalShortcuts::register_shortcuts(std::string_view window_label, const std::vector<Request>& requests,
                                           const std::string& handler) {
    std::lock_guard lock(mutex_);
    std::vector<const Request*> wanted;
    for (const auto& request : requests) {
        // A combination has one holder across all windows, so registering it again is refused even
        // for the window that holds it.
        if (registered_.contains(request.accelerator)) return fail(shortcut_already_registered_text(request.text));
        bool repeated = false;
        for (const auto* earlier : wanted) repeated = repeated || earlier->accelerator == request.accelerator;
        if (!repeated) wanted.push_back(&request);
    }
    // An empty list succeeds without reaching the desktop.
    if (wanted.empty()) return {};
    const auto held = static_cast<std::size_t>(std::ranges::count_if(
        registered_, [&](const auto& entry) { return entry.second.window_label == window_label; }));
    // With 127 held, one new shortcut still fits and two are refused, as 129 is over 128.
    if (held + wanted.size() > kMaxPageShortcuts) return fail(page_shortcuts_text(kMaxPageShortcuts));
    auto grabber = grabber_locked();
    if (!grabber) return fail(grabber.error());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto grabbed = (*grabber)->grab(wanted[i]->accelerator);
        if (grabbed) continue;
        // Undoes this call's earlier grabs: if the third of four fails, the first two are
        // released, and registered_ has not been touched yet.
        for (std::size_t j = 0; j < i; ++j) (*grabber)->release(wanted[j]->accelerator);
        return fail(refusal_text(grabbed.error(), wanted[i]->text));
    }
    for (const auto* request : wanted) {
        registered_.emplace(request->accelerator, Registration{std::string(window_label), request->text, handler});
    }
    return {};
}

// Needs mutex_ held. The list must hold copies of the keys, since erasing an entry destroys the
// key stored in the map.
void GlobalShortcuts::release_locked(const std::vector<Accelerator>& accelerators) {
    for (const auto& accelerator : accelerators) {
        registered_.erase(accelerator);
        if (grabber_) grabber_->release(accelerator);
    }
}

void GlobalShortcuts::unregister(std::string_view window_label, const std::vector<Accelerator>& accelerators) {
    std::lock_guard lock(mutex_);
    std::vector<Accelerator> held;
    for (const auto& accelerator : accelerators) {
        const auto found = registered_.find(accelerator);
        if (found != registered_.end() && found->second.window_label == window_label) held.push_back(accelerator);
    }
    release_locked(held);
}

void GlobalShortcuts::unregister_all(std::string_view window_label) { release_window(window_label); }

bool GlobalShortcuts::is_registered(std::string_view window_label, const Accelerator& accelerator) const {
    std::lock_guard lock(mutex_);
    const auto found = registered_.find(accelerator);
    return found != registered_.end() && found->second.window_label == window_label;
}

void GlobalShortcuts::release_window(std::string_view window_label) {
    std::lock_guard lock(mutex_);
    std::vector<Accelerator> held;
    for (const auto& [accelerator, registration] : registered_) {
        if (registration.window_label == window_label) held.push_back(accelerator);
    }
    release_locked(held);
}

void GlobalShortcuts::stop() {
    std::unique_ptr<KeyGrabber> grabber;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock that also empties the map, so that a registration waiting for it
        // finds the shortcuts ended.
        stopped_ = true;
        registered_.clear();
        grabber = std::move(grabber_);
    }
    // Closing the connection ends every grab at once; its thread is joined outside the lock.
    grabber.reset();
}

void GlobalShortcuts::deliver(const Accelerator& accelerator, KeyState state) {
    Registration target;
    {
        std::lock_guard lock(mutex_);
        const auto found = registered_.find(accelerator);
        if (found == registered_.end()) return;
        // Copied so that the lock can go before the event is emitted; code reached from there may
        // then call back into this class without a deadlock.
        target = found->second;
    }
    app_.emit_to(target.window_label, target.handler,
                 Json{{"shortcut", target.text},
                      {"id", accelerator_id(accelerator)},
                      {"state", state == KeyState::Pressed ? "Pressed" : "Released"}});
}

std::shared_ptr<GlobalShortcuts> global_shortcuts(Shell& app, const KeyGrabberConnector& connect) {
    if (auto existing = app.state<GlobalShortcuts>()) return existing;
    auto made = std::make_shared<GlobalShortcuts>(app, connect);
    // Another caller may have stored its own first; this one is then dropped before it adds any
    // hook or connects.
    if (!app.states().manage(made)) return app.state<GlobalShortcuts>();
    app.event_listeners().on_forget_window([weak = std::weak_ptr(made)](const std::string& window_label) {
        if (const auto shortcuts = weak.lock()) shortcuts->release_window(window_label);
    });
    app.own_events().add_source([weak = std::weak_ptr(made)](std::string_view event) {
        const auto shortcuts = weak.lock();
        return shortcuts && shortcuts->sends_event(event);
    });
    return made;
}

bool GlobalShortcuts::sends_event(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(registered_, [&](const auto& entry) { return entry.second.handler == event; });
}

void stop_global_shortcuts(Shell& app) {
    // Looks the state up without making it, so a program that never used shortcuts creates none
    // while ending.
    if (const auto shortcuts = app.state<GlobalShortcuts>()) shortcuts->stop();
}

}  // namespace quorvalen
