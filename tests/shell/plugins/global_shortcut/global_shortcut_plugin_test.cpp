// Global shortcuts as pages call them, over a stand-in desktop: what is grabbed, what reaches the
// page, and that shortcuts end with their page and at exit.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "harness/ipc_call.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "shell/plugins/global_shortcut/global_shortcuts.hpp"
#include "shell/plugins/plugin_router.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

// What the stand-in desktop holds, by combination label ("Ctrl+Shift+K").
struct FakeDesktop {
    std::set<std::string> grabbed;
    // Keyed by the normalised label, so an entry for `Alt+F9` also refuses a page's `alt+f9`.
    std::map<std::string, GrabError> refused;
    std::optional<std::string> connect_error;
    // Set by the connector, so `key` can be used only after a successful connection.
    KeyGrabListener listener;
    // Counts attempts, including those that end in `connect_error`.
    int connections = 0;
    bool closed = false;

    // Passes the key on without looking at `grabbed`. Tests can thus send a press for a shortcut
    // that has just been let go and see whether it still reaches a page.
    void key(std::string_view text, KeyState state) {
        auto accelerator = parse_accelerator(text);
        ASSERT_TRUE(accelerator);
        listener(*accelerator, state);
    }
};

// Keeps no state of its own; everything is written to the `FakeDesktop` it refers to, so a test
// can still inspect the outcome after the grabber is gone. The desktop must outlive it.
class FakeGrabber final : public KeyGrabber {
public:
    explicit FakeGrabber(FakeDesktop& desktop) : desktop_(desktop) {}
    // Destroying the grabber stands for closing the connection: every grab ends at once, and
    // `closed` lets a test see that it happened.
    ~FakeGrabber() override {
        desktop_.grabbed.clear();
        desktop_.closed = true;
    }
    std::expected<void, GrabError> grab(const Accelerator& accelerator) override {
        const auto text = accelerator_label(accelerator);
        // Looked up before anything is inserted, so a refused combination never shows up in
        // `grabbed`.
        if (const auto refusal = desktop_.refused.find(text); refusal != desktop_.refused.end()) {
            return std::unexpected(refusal->second);
        }
        desktop_.grabbed.insert(text);
        return {};
    }
    void release(const Accelerator& accelerator) override { desktop_.grabbed.erase(accelerator_label(accelerator)); }

private:
    FakeDesktop& desktop_;
};

// Yields a grabber or the configured connection error. The listener is stored only on success, and
// `closed` is cleared so that a later connection starts open.
KeyGrabberConnector fake_connector(FakeDesktop& desktop) {
    return [&desktop](KeyGrabListener listener) -> Result<std::unique_ptr<KeyGrabber>> {
        ++desktop.connections;
        if (desktop.connect_error) return fail(*desktop.connect_error);
        desktop.listener = std::move(listener);
        desktop.closed = false;
        return std::make_unique<FakeGrabber>(desktop);
    };
}

class GlobalShortcutCommands : public ::testing::Test {
protected:
    // Goes through the access check, argument decoding and the plugin, always as the page in
    // `main`. Tests that need another window talk to the `GlobalShortcuts` object instead.
    Result<Json> call(std::string_view command, Json args = Json::object()) {
        return ipc.call_json("main", page, "plugin:global-shortcut|" + std::string(command), std::move(args));
    }
    // `handler` is the name of the event the page will hear, so the default makes presses arrive
    // as `global-shortcut-1`. A braced list of texts becomes a JSON array.
    Result<Json> register_shortcuts(Json shortcuts, std::string handler = "global-shortcut-1") {
        return call("register", Json{{"shortcuts", std::move(shortcuts)}, {"handler", std::move(handler)}});
    }
    Result<Json> is_registered(std::string shortcut) { return call("is_registered", Json{{"shortcut", shortcut}}); }
    // The events the page was sent, as "<window> <event> <shortcut> <state>".
    std::vector<std::string> events() {
        // Presses are delivered by work queued on the shell, which has to run before `emitted`
        // shows them. Until then a press is only pending, and some tests depend on that gap.
        shell.run_pending();
        std::vector<std::string> seen;
        for (const auto& sent : shell.emitted()) {
            seen.push_back(sent.window + " " + sent.event + " " + sent.payload["shortcut"].get<std::string>() + " " +
                           sent.payload["state"].get<std::string>());
        }
        return seen;
    }

    // Declared before `shell` and `ipc`, so it is destroyed after them and the grabber's
    // destructor can still write to it.
    FakeDesktop desktop;
    TempDir dir;
    TestShell shell{dir.path()};
    IpcCaller ipc{shell, plugin_router({global_shortcut_plugin(fake_connector(desktop))})};
    const std::string page = testing::remote_page_url("regional-app", "/channels/1");
};

TEST_F(GlobalShortcutCommands, ARegisteredShortcutReachesItsPageWhenPressedAndReleased) {
    EXPECT_EQ(register_shortcuts({"CommandOrControl+Shift+K", "Alt+F9"}), Json());
    // The desktop sees normalised labels, whereas the events below carry each shortcut as the page
    // spelled it: `CommandOrControl+Shift+K` is grabbed as `Ctrl+Shift+K`.
    EXPECT_EQ(desktop.grabbed, (std::set<std::string>{"Ctrl+Shift+K", "Alt+F9"}));
    EXPECT_EQ(is_registered("ctrl + shift + k"), Json(true));
    EXPECT_EQ(is_registered("Ctrl+Shift+J"), Json(false));

    desktop.key("Ctrl+Shift+K", KeyState::Pressed);
    desktop.key("Ctrl+Shift+K", KeyState::Released);
    desktop.key("Alt+F9", KeyState::Pressed);
    EXPECT_EQ(events(), (std::vector<std::string>{"main global-shortcut-1 CommandOrControl+Shift+K Pressed",
                                                  "main global-shortcut-1 CommandOrControl+Shift+K Released",
                                                  "main global-shortcut-1 Alt+F9 Pressed"}));
    // One id for the combination, whatever its spelling.
    EXPECT_TRUE(shell.emitted()[0].payload["id"].is_number_unsigned());
    EXPECT_EQ(shell.emitted()[0].payload["id"], shell.emitted()[1].payload["id"]);
    EXPECT_NE(shell.emitted()[0].payload["id"], shell.emitted()[2].payload["id"]);
    // Both shortcuts share one connection to the desktop.
    EXPECT_EQ(desktop.connections, 1);
}

TEST_F(GlobalShortcutCommands, ARefusedShortcutRegistersNoneOfItsCall) {
    const struct {
        GrabError refusal;
        const char* error;
    } cases[] = {
        {{GrabRefusal::Taken, {}}, R"(The shortcut "alt+f9" is already taken by another program.)"},
        {{GrabRefusal::NoSuchKey, {}}, R"(The shortcut "alt+f9" uses a key this keyboard does not have.)"},
        {{GrabRefusal::Failed, "X error 2."}, R"(The shortcut "alt+f9" could not be registered: X error 2.)"},
    };
    // `Ctrl+J` is free and named first, yet it is neither grabbed nor registered once `alt+f9` is
    // refused: a call registers all its shortcuts or none. The message quotes the page's spelling,
    // not the label.
    for (const auto& c : cases) {
        desktop.refused["Alt+F9"] = c.refusal;
        EXPECT_EQ(register_shortcuts({"Ctrl+J", "alt+f9"}), Result<Json>(fail(c.error)));
        EXPECT_TRUE(desktop.grabbed.empty());
        EXPECT_EQ(is_registered("Ctrl+J"), Json(false));
    }
    desktop.refused.clear();
    // The same call now succeeds, so the failed rounds left nothing behind that would count as
    // already registered.
    EXPECT_EQ(register_shortcuts({"Ctrl+J", "alt+f9"}), Json());
}

TEST_F(GlobalShortcutCommands, BadArgumentsAreRefusedWithoutEffect) {
    // In the first row a valid shortcut precedes the bad one, so the empty `grabbed` at the end
    // also shows that no part of a bad list is kept.
    const struct {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"register", Json{{"shortcuts", {"Ctrl+K", "Ctrl+Foo"}}, {"handler", "h"}},
         R"(The accelerator "Ctrl+Foo" names an unknown key: Foo.)"},
        {"register", Json{{"shortcuts", {"Ctrl+K"}}, {"handler", "a b"}},
         "invalid args `handler` for command `register`: Event name must include only alphanumeric characters, "
         "`-`, `/`, `:` and `_`."},
        {"register", Json{{"shortcuts", {"Ctrl+K"}}},
         "invalid args `handler` for command `register`: command register missing required key handler"},
        {"register", Json{{"shortcuts", "Ctrl+K"}, {"handler", "h"}},
         "invalid args `shortcuts` for command `register`: invalid type: a string, expected a sequence of strings"},
        {"unregister", Json{{"shortcuts", {"Ctrl+Shift"}}}, R"(The accelerator "Ctrl+Shift" has no key.)"},
        {"is_registered", Json{{"shortcut", "K+Ctrl"}},
         R"(The accelerator "K+Ctrl" names a modifier after its key.)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args), Result<Json>(fail(c.error))) << c.command << " " << c.args.dump();
    }
    EXPECT_TRUE(desktop.grabbed.empty());
    // This name is stopped by the access check, so the error is not one of the plugin's own.
    EXPECT_EQ(call("register_all", Json{{"shortcuts", {"Ctrl+K"}}}),
              Result<Json>(fail("Command plugin:global-shortcut|register_all not allowed by ACL")));
}

TEST_F(GlobalShortcutCommands, AShortcutIsRegisteredOnceWhateverItsSpelling) {
    // Two spellings of one combination within a call merge into a single grab and are no error.
    EXPECT_EQ(register_shortcuts({"Ctrl+K", "control+KeyK"}), Json());
    EXPECT_EQ(desktop.grabbed, std::set<std::string>{"Ctrl+K"});
    // Across calls a repeat is an error, and `Ctrl+L` from the same call is not kept either.
    EXPECT_EQ(register_shortcuts({"Ctrl+L", "CmdOrCtrl+K"}, "global-shortcut-2"),
              Result<Json>(fail(R"(The shortcut "CmdOrCtrl+K" is already registered.)")));
    EXPECT_EQ(desktop.grabbed, std::set<std::string>{"Ctrl+K"});
    desktop.key("Ctrl+K", KeyState::Pressed);
    // The press still goes to the first handler; the failed call did not take the shortcut over.
    EXPECT_EQ(events(), std::vector<std::string>{"main global-shortcut-1 Ctrl+K Pressed"});
}

TEST_F(GlobalShortcutCommands, UnregisteringReleasesTheKeysAndStopsTheEvents) {
    ASSERT_EQ(register_shortcuts({"Ctrl+K", "Ctrl+L", "Ctrl+M"}), Json());
    // Queued but not delivered yet, because `events` has not run the pending work.
    desktop.key("Ctrl+K", KeyState::Pressed);
    // `Ctrl+Q` was never registered, and naming it does no harm. `ctrl+k` releases what was
    // registered as `Ctrl+K`.
    EXPECT_EQ(call("unregister", Json{{"shortcuts", {"ctrl+k", "Ctrl+Q"}}}), Json());
    EXPECT_EQ(desktop.grabbed, (std::set<std::string>{"Ctrl+L", "Ctrl+M"}));
    // The press came before the page let go; it is not delivered after.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(call("unregister_all"), Json());
    EXPECT_TRUE(desktop.grabbed.empty());
    EXPECT_EQ(is_registered("Ctrl+L"), Json(false));
    // A released combination can be registered again.
    EXPECT_EQ(register_shortcuts({"Ctrl+K"}), Json());
}

// `count` distinct shortcuts from `first` on: Ctrl, Alt, Ctrl+Shift or Alt+Shift with a letter or digit.
Json distinct_shortcuts(std::size_t first, std::size_t count) {
    static const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const char* modifiers[] = {"Ctrl", "Alt", "Ctrl+Shift", "Alt+Shift"};
    Json texts = Json::array();
    for (std::size_t i = first; i < first + count; ++i) {
        // The index splits into a modifier and one of 36 keys: 64 gives 64 / 36 = 1 and 64 % 36 =
        // 28, so `Alt+2`, and 128 gives 3 and 20, so `Alt+Shift+U`. With four modifiers the index
        // must stay below 144.
        texts.push_back(std::string(modifiers[i / keys.size()]) + "+" + keys[i % keys.size()]);
    }
    return texts;
}

TEST_F(GlobalShortcutCommands, ACallAndAPageKeepToTheirCountsOfShortcuts) {
    const auto per_call = "A call may name at most 64 shortcuts.";
    Json repeated = Json::array();
    // One combination named 65 times is refused as well, so the limit counts the names in the call
    // before repeats are merged.
    for (int i = 0; i < 65; ++i) repeated.push_back("Ctrl+K");
    EXPECT_EQ(register_shortcuts(distinct_shortcuts(0, 65)), Result<Json>(fail(per_call)));
    EXPECT_EQ(register_shortcuts(repeated), Result<Json>(fail(per_call)));
    EXPECT_EQ(call("unregister", Json{{"shortcuts", repeated}}), Result<Json>(fail(per_call)));
    // The calls over the limit were refused before any connection was tried.
    EXPECT_EQ(desktop.connections, 0);

    // Two full calls of 64 reach the page's limit of 128 exactly, so the single shortcut that
    // follows is one too many.
    EXPECT_EQ(register_shortcuts(distinct_shortcuts(0, 64)), Json());
    EXPECT_EQ(register_shortcuts(distinct_shortcuts(64, 64)), Json());
    EXPECT_EQ(desktop.grabbed.size(), 128u);
    EXPECT_EQ(register_shortcuts(distinct_shortcuts(128, 1)),
              Result<Json>(fail("A page may register at most 128 global shortcuts.")));
    EXPECT_EQ(desktop.grabbed.size(), 128u);

    // The bound is the page's: another window's page has its own.
    auto other = parse_accelerator("Ctrl+Alt+L");
    ASSERT_TRUE(other);
    // Registers for `popout` directly on the shared object, since `call` speaks only for `main`.
    // `Ctrl+Alt+L` is not among the generated combinations, so it cannot clash with them.
    EXPECT_TRUE(global_shortcuts(shell, fake_connector(desktop))->register_shortcuts("popout", {{"Ctrl+Alt+L", *other}}, "x"));
    // What the page lets go of makes room again.
    EXPECT_EQ(call("unregister", Json{{"shortcuts", distinct_shortcuts(0, 1)}}), Json());
    EXPECT_EQ(register_shortcuts(distinct_shortcuts(128, 1)), Json());
}

TEST_F(GlobalShortcutCommands, ShortcutsEndWithTheirPage) {
    ASSERT_EQ(register_shortcuts({"Ctrl+K"}), Json());
    // The object lives in the shell's state, so the test works on the same registrations as the
    // page's commands.
    auto shortcuts = shell.state<GlobalShortcuts>();
    ASSERT_TRUE(shortcuts);
    auto other = parse_accelerator("Ctrl+L");
    ASSERT_TRUE(shortcuts->register_shortcuts("popout", {{"Ctrl+L", *other}}, "popout-shortcut"));

    // Another window's page cannot let go of what it does not hold.
    shortcuts->unregister_all("popout-2");
    // `Ctrl+L` is held by `popout`, so this request from `main` changes nothing.
    shortcuts->unregister("main", {*other});
    EXPECT_EQ(desktop.grabbed, (std::set<std::string>{"Ctrl+K", "Ctrl+L"}));
    // The question is answered per window: the combination is registered, but not by `main`.
    EXPECT_FALSE(shortcuts->is_registered("main", *other));

    // Dropping the window's listeners also releases its shortcuts, while those of `popout` stay.
    shell.event_listeners().forget_window("main");
    EXPECT_EQ(desktop.grabbed, std::set<std::string>{"Ctrl+L"});
    desktop.key("Ctrl+K", KeyState::Pressed);
    desktop.key("Ctrl+L", KeyState::Pressed);
    EXPECT_EQ(events(), std::vector<std::string>{"popout popout-shortcut Ctrl+L Pressed"});
    EXPECT_EQ(is_registered("Ctrl+K"), Json(false));
}

TEST_F(GlobalShortcutCommands, AtExitEveryShortcutIsReleasedAndNoneCanBeRegistered) {
    ASSERT_EQ(register_shortcuts({"Ctrl+K"}), Json());
    stop_global_shortcuts(shell);
    // `closed` is set only by the grabber's destructor, so stopping gave up the connection itself
    // and not just the single grabs.
    EXPECT_TRUE(desktop.closed);
    EXPECT_TRUE(desktop.grabbed.empty());
    EXPECT_EQ(register_shortcuts({"Ctrl+L"}),
              Result<Json>(fail("Global shortcuts are no longer available: the program is ending.")));
    // A query still gets an ordinary answer after the stop; only registering is an error.
    EXPECT_EQ(is_registered("Ctrl+K"), Json(false));
}

TEST_F(GlobalShortcutCommands, WithoutADisplayRegisteringFailsAndIsTriedAgainLater) {
    desktop.connect_error = "Global shortcuts need an X11 display, and none could be opened.";
    // The connector's text reaches the page unchanged, and this failed attempt counts as the first
    // connection.
    EXPECT_EQ(register_shortcuts({"Ctrl+K"}), Result<Json>(fail(*desktop.connect_error)));
    // Nothing to grab reaches no desktop; queries need none.
    EXPECT_EQ(register_shortcuts(Json::array()), Json());
    EXPECT_EQ(is_registered("Ctrl+K"), Json(false));
    // Still one: neither the empty list nor the query tried to connect.
    EXPECT_EQ(desktop.connections, 1);
    desktop.connect_error.reset();
    // The earlier failure is not remembered, so this call connects anew and brings the count to
    // two.
    EXPECT_EQ(register_shortcuts({"Ctrl+K"}), Json());
    EXPECT_EQ(desktop.connections, 2);
}

// A page that could emit a shortcut's event would forge the user's key press.
TEST_F(GlobalShortcutCommands, AShortcutsEventIsTheProgramsToSendWhileItIsRegistered) {
    // A second caller over the same shell, routed to the event plugin alone. The two plugins share
    // nothing but the shell, so the refusal below depends on what the shortcut registration left
    // there.
    IpcCaller events{shell, plugin_router({event_plugin()})};
    const auto emit = [&] {
        return events.call_json("main", page, "plugin:event|emit", {{"event", "global-shortcut-1"}});
    };
    // Registered under the default handler, which is the very event name that `emit` sends.
    EXPECT_EQ(register_shortcuts({"Alt+F9"}), Json());
    EXPECT_EQ(emit(), Result<Json>(fail(own_event_text("global-shortcut-1"))));
    EXPECT_EQ(call("unregister_all"), Json());
    // With the last shortcut gone, the name is an ordinary event again and the page may emit it.
    EXPECT_EQ(emit(), Json());
}

}  // namespace
}  // namespace quorvalen
