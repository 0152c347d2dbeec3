// The overlay window and its locked-down web view through the real GTK backend, in this process,
// on a virtual display with openbox and a compositing manager. The overlay page is a probe page of
// a test asset table that tries every kind of load and reports what happened.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/loopback_socket.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/page_event_delivery.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "app/overlay_window_setup.hpp"
#include "voice_overlay/overlay_store.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/overlay_window.hpp"
#include "voice_overlay/render_snapshot_json.hpp"
#include "voice_overlay/request_filter/request_filter_bytes.hpp"
#include "voice_overlay/shell_overlay_port.hpp"
#include "process_tree.hpp"
#include "virtual_display.hpp"

// Last: Xlib defines Status as a macro.
#include "overlay_x11_checks.hpp"
#include "x11_windows.hpp"
#undef Status

namespace quorvalen {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPngAvatar =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
constexpr const char* kGifImage = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

const std::string& probe_page() {
    static const std::string page = std::string(R"(<!doctype html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="/probe.css">
<script src="/probe.js"></script>
</head><body><div id="styled"></div><script>
const PNG = ")") + kPngAvatar + R"(";
const GIF = ")" + kGifImage + R"(";
const settle = (element) => new Promise((done) => {
  element.onload = () => done("loaded");
  element.onerror = () => done("error");
});
async function fetched(url, init) {
  try {
    const response = await fetch(url, init);
    const body = await response.text();
    return response.status + ":" + body.length;
  } catch (error) {
    return "error";
  }
}
function image(source) {
  const element = new Image();
  const outcome = settle(element);
  element.src = source;
  return outcome;
}
function added(tag, attributes) {
  const element = document.createElement(tag);
  const outcome = settle(element);
  Object.assign(element, attributes);
  document.head.append(element);
  return outcome;
}
function opened(make) {
  return new Promise((done) => {
    try {
      const stream = make();
      stream.onopen = () => { stream.close(); done("open"); };
      stream.onerror = () => { stream.close(); done("error"); };
    } catch (error) {
      done("error");
    }
  });
}
async function runProbe(base) {
  const out = {};
  window.probeStep = "fetchHttp";
  out.fetchHttp = await fetched(base + "/fetch");
  window.probeStep = "fetchHttps";
  out.fetchHttps = await fetched(base.replace("http:", "https:") + "/fetch");
  window.probeStep = "fetchIpcAlias";
  out.fetchIpcAlias = await fetched("http://ipc.localhost/voice_overlay_snapshot", {method: "POST", body: "{}"});
  window.probeStep = "fetchGif";
  out.fetchGif = await fetched(GIF);
  window.probeStep = "fetchIpc";
  out.fetchIpc = await fetched("ipc://localhost/voice_overlay_snapshot", {method: "POST", body: "{}"});
  window.probeStep = "imageLoopback";
  out.imageLoopback = await image(base + "/image.png");
  window.probeStep = "imagePng";
  out.imagePng = await image(PNG);
  window.probeStep = "imageGif";
  out.imageGif = await image(GIF);
  window.probeStep = "scriptLoopback";
  out.scriptLoopback = await added("script", {src: base + "/script.js"});
  window.probeStep = "styleLoopback";
  out.styleLoopback = await added("link", {rel: "stylesheet", href: base + "/style.css"});
  window.probeStep = "scriptAsset";
  out.scriptAsset = window.probeScriptRan === true;
  window.probeStep = "styleAsset";
  out.styleAsset = getComputedStyle(document.getElementById("styled")).width;
  window.probeStep = "beacon";
  try { out.beacon = navigator.sendBeacon(base + "/beacon", "x"); } catch (error) { out.beacon = "error"; }
  window.probeStep = "eventSource";
  out.eventSource = await opened(() => new EventSource(base + "/events"));
  window.probeStep = "webSocket";
  out.webSocket = await opened(() => new WebSocket(base.replace("http:", "ws:") + "/socket"));
  window.probeStep = "windowOpen";
  out.windowOpen = window.open("about:blank") === null;
  window.probeStep = "geolocation";
  out.geolocation = await new Promise((done) => {
    if (!navigator.geolocation) return done("absent");
    setTimeout(() => done("no answer"), 8000);
    navigator.geolocation.getCurrentPosition(() => done("granted"), (error) => done("refused:" + error.code),
                                             {timeout: 5000});
  });
  window.probeResults = out;
}
function download() {
  const link = document.createElement("a");
  link.href = "/download.bin";
  link.download = "download.bin";
  document.body.append(link);
  link.click();
}
</script></body></html>)";
    return page;
}

const EmbeddedAsset kTestAssets[] = {
    {"/index.html", "<!doctype html><title>main</title><p>main</p>"},
    {"/voice-overlay.html", probe_page()},
    {"/probe.js", "window.probeScriptRan = true;"},
    {"/probe.css", "#styled { width: 7px; }"},
    {"/download.bin", std::string_view("\x00\x01\x02\x03", 4)},
};

// Counts the TCP connections made to a port on 127.0.0.1 (and to port 80 when this process may
// listen there, which http://ipc.localhost reaches).
class ConnectionCounter {
public:
    ConnectionCounter() {
        std::uint16_t port = 0;
        listeners_[0] = testing::bind_loopback(port);
        port_ = port;
        listeners_[1] = bind_port_80();
        thread_ = std::thread([this] { serve(); });
    }
    ~ConnectionCounter() {
        stop_ = true;
        thread_.join();
        for (const int fd : listeners_) {
            if (fd >= 0) close(fd);
        }
    }
    int port() const { return port_; }
    bool watches_port_80() const { return listeners_[1] >= 0; }
    int connections() const { return connections_.load(); }

private:
    static int bind_port_80() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
            return fd;
        }
        if (fd >= 0) close(fd);
        return -1;
    }
    void serve() {
        while (!stop_) {
            pollfd entries[2] = {{listeners_[0], POLLIN, 0}, {listeners_[1], POLLIN, 0}};
            if (poll(entries, 2, 50) <= 0) continue;
            for (const auto& entry : entries) {
                if (entry.fd < 0 || (entry.revents & POLLIN) == 0) continue;
                const int connection = accept4(entry.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                ++connections_;
                close(connection);
            }
        }
    }

    int listeners_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Turns the main loop until the condition holds or the time is up.
bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

// The script's value as text (JSON for objects), or nothing when it failed.
std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
    struct Answer {
        bool done = false;
        std::optional<std::string> text;
    } answer;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Answer*>(data);
            out->done = true;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value == nullptr) return;
            if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
                if (text != nullptr) out->text = text;
                g_free(text);
            }
            g_object_unref(value);
        },
        &answer);
    if (!spin_until([&] { return answer.done; }, 20s)) return std::nullopt;
    return answer.text;
}

// One display, a compositing manager, a fresh home, and the shell's configuration with window main.
class VoiceOverlayWebView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ready());
        compositor = e2e::start_compositing_manager(display.name());
        ASSERT_TRUE(compositor);
        for (const auto& [name, value] : e2e::display_environment(display.name())) setenv(name.c_str(), value.c_str(), 1);
        const auto home = dir.path();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    // Runs the shell with window main; `checks` runs as its setup, on the UI thread, once the
    // program's overlay creator has built the overlay and started its events thread.
    void run_shell(const std::function<void(gtk::GtkShell& shell, OverlayNativeState& native)>& checks) {
        run_setup([&](gtk::GtkShell& shell) {
            auto port = std::make_shared<ShellOverlayPort>(shell);
            auto native = std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);
            VoiceOverlayState overlay(native);
            auto thread = program_overlay_window_creator(port, "--disable-features=X")(native);
            EXPECT_TRUE(thread) << (thread ? "" : thread.error());
            if (thread) {
                overlay.events_thread = std::move(*thread);
                checks(shell, *native);
            }
            stop_overlay_window_thread(overlay);
        });
    }

    // Runs the shell with window main and `setup` as its setup, on the UI thread; then it exits.
    void run_setup(const std::function<void(gtk::GtkShell& shell)>& setup) {
        ShellConfig config;
        config.product_name = "Quorvalen";
        config.identifier = "example.quorvalen.test";
        config.version = "0.1.31";
        WindowConfig main;
        main.label = "main";
        main.url = "index.html";
        main.incognito = true;
        main.visible = false;
        config.windows.push_back(main);
        ShellHooks hooks;
        gtk::GtkShell* shell_pointer = nullptr;
        hooks.setup = [&](Shell& app) -> quorvalen::Status {
            setup(*shell_pointer);
            app.exit(0);
            return {};
        };
        gtk::GtkShell shell(std::move(config), std::move(hooks), {}, {"test"}, {}, {});
        shell_pointer = &shell;
        shell.use_assets(kTestAssets);
        EXPECT_EQ(shell.run(), 0);
    }

    static WebKitWebView* view_of(gtk::GtkShell& shell, std::string_view label) {
        const auto window = std::dynamic_pointer_cast<gtk::GtkWebWindow>(shell.window(label));
        return window ? window->web_view() : nullptr;
    }

    // Waits until the overlay page has loaded and the placement's page-load handler has given the
    // window its styles and hardened its web view.
    static void wait_until_hardened(OverlayNativeState& native) {
        ASSERT_TRUE(spin_until([&] { return native.webview_ready.load() == 3 || native.failed.load(); }, 30s));
        ASSERT_EQ(native.webview_ready.load(), 3) << last_overlay_error(native).value_or("");
    }

    testing::TempDir dir;
    e2e::VirtualDisplay display;
    std::unique_ptr<e2e::ChildProcess> compositor;
};

TEST_F(VoiceOverlayWebView, ThePageLoadsOnlyItsAssetsTheBridgeAndAvatarsAndCannotOpenOrNavigate) {
    ConnectionCounter server;
    run_shell([&](gtk::GtkShell& shell, OverlayNativeState& state) {
        wait_until_hardened(state);
        WebKitWebView* view = view_of(shell, "voice-overlay");
        // Shown, as the engine holds a hidden page's permission requests back.
        ASSERT_TRUE(shell.overlay_surface()->place(0, 0, 360, 480));
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        ASSERT_TRUE(evaluate(view, "runProbe('" + base + "'); 'started'"));
        std::optional<std::string> results;
        ASSERT_TRUE(spin_until(
            [&] {
                results = evaluate(view, "window.probeResults ? JSON.stringify(window.probeResults) : null");
                return results.has_value();
            },
            40s))
            << "stuck at " << evaluate(view, "window.probeStep").value_or("?");
        const auto json = parse_strict_json(*results);
        ASSERT_TRUE(json) << *results;
        const auto& out = *json;
        // Refused: by the policy before a request is made, or by the filter with an empty 403.
        const auto refused = [](const Json& value) { return value == "error" || value == "403:0"; };
        EXPECT_TRUE(refused(out["fetchHttp"])) << out.dump();
        EXPECT_TRUE(refused(out["fetchHttps"])) << out.dump();
        EXPECT_TRUE(refused(out["fetchIpcAlias"])) << out.dump();
        EXPECT_TRUE(refused(out["fetchGif"])) << out.dump();
        EXPECT_EQ(out["imageLoopback"], "error");
        EXPECT_EQ(out["imageGif"], "error");
        EXPECT_EQ(out["scriptLoopback"], "error");
        EXPECT_EQ(out["styleLoopback"], "error");
        EXPECT_NE(out["eventSource"], "open");
        EXPECT_NE(out["webSocket"], "open");
        // Allowed: the asset origin's script and style sheet, the bridge (which answers with its
        // own refusal text here, as the test grants nothing), and a PNG avatar.
        EXPECT_EQ(out["scriptAsset"], true);
        EXPECT_EQ(out["styleAsset"], "7px");
        EXPECT_NE(out["fetchIpc"], "error");
        EXPECT_NE(out["fetchIpc"], "403:0");
        EXPECT_EQ(out["imagePng"], "loaded");
        EXPECT_EQ(out["windowOpen"], true);
        EXPECT_EQ(out["geolocation"], "refused:1") << "PERMISSION_DENIED";
        EXPECT_EQ(server.connections(), 0) << "port 80 watched too: " << server.watches_port_80();
        EXPECT_FALSE(last_overlay_error(state)) << *last_overlay_error(state);
        EXPECT_EQ(shell.window_labels().size(), 2u) << "no window was opened";

        // A navigation anywhere but the page itself, the page with a query included, is refused.
        evaluate(view, "location.href = '/voice-overlay.html?x'; 'asked'");
        EXPECT_TRUE(spin_until([&] { return last_overlay_error(state).has_value(); }, 10s));
        EXPECT_EQ(last_overlay_error(state), "Overlay navigation was blocked: quorvalen /voice-overlay.html");
        spin_until([] { return false; }, 300ms);
        EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "quorvalen://localhost/voice-overlay.html");

        // A download never starts: nothing lands in the home folder.
        evaluate(view, "download(); 'asked'");
        spin_until([] { return false; }, 1s);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename(), "download.bin") << entry.path();
        }
    });
}

// Web processes below this one that still run.
std::size_t running_web_processes() {
    std::size_t count = 0;
    for (const auto& process : e2e::process_tree(getpid())) {
        if (process.stat.name.starts_with("WebKitWebProces") && !process.stat.exited()) ++count;
    }
    return count;
}

// The window was never shown, so a close request would not reach it; its web process would run on.
TEST_F(VoiceOverlayWebView, AFailedStartDestroysTheHalfBuiltWindowAndItsWebProcessEnds) {
    run_setup([&](gtk::GtkShell& shell) {
        ASSERT_TRUE(spin_until([] { return running_web_processes() >= 1; }, 30s)) << "main's page has no web process";
        const auto before = running_web_processes();
        auto port = std::make_shared<ShellOverlayPort>(shell);
        const auto creator = [&](const std::shared_ptr<OverlayNativeState>& native) {
            OverlayWindowParts parts;
            parts.backend = port->window_ops().backend();
            parts.request_filter = overlay_request_filter_bytes();
            parts.attach_surface = [&port, record = std::weak_ptr(native)](std::shared_ptr<OverlaySurface> surface) {
                port->window_ops().attach(std::move(surface), record);
            };
            // The overlay cannot follow the desktop: the start fails after the window was built.
            parts.events_body = [](const std::shared_ptr<OverlayNativeState>&, std::promise<bool> started) {
                started.set_value(false);
            };
            return create_voice_overlay_window(native, parts);
        };
        const auto overlay = open_overlay_store(shell, port, creator);
        EXPECT_EQ(last_overlay_error(*overlay->native),
                  std::string(kInitializationFailedPrefix) + std::string(kEventsNotSubscribed));
        EXPECT_TRUE(spin_until([&] { return !shell.window("voice-overlay"); }, 5s)) << "the window is still there";
        // Long enough for a web process the view had asked for to start, and for one to end.
        spin_until([] { return false; }, 3s);
        EXPECT_EQ(running_web_processes(), before);
        stop_overlay_window_thread(*overlay);
    });
}

// The overlay's states are written, and made into what the engine is handed, off the UI thread;
// the page still gets each state whole (256 participants with the largest avatars, about 8 MiB),
// in the order of the revisions, ending with the newest. The states are stored from a thread of
// their own, as the page's updates are, faster than they are delivered.
TEST_F(VoiceOverlayWebView, StatesWrittenOffTheUiThreadReachTheOverlayPageWholeAndInOrder) {
    run_shell([&](gtk::GtkShell& shell, OverlayNativeState& state) {
        wait_until_hardened(state);
        WebKitWebView* view = view_of(shell, "voice-overlay");
        // The page API's delivery function, standing in for the renderer's listener.
        ASSERT_TRUE(evaluate(view, R"JS(
          window.heard = [];
          window.__quorvalenDeliverEvent = (event, payload) => {
            window.heard.push({event, revision: payload.revision, participants: payload.participants.length});
            window.lastParticipants = JSON.stringify(payload.participants);
          };
          'ready')JS"));
        ASSERT_TRUE(shell.event_listeners().listen("voice-overlay", "voice-overlay:state"));

        std::thread producer([&] {
            const std::string avatar = "data:image/png;base64," + std::string(32766 - 22, 'A');
            for (int round = 0; round < 6; ++round) {
                std::vector<Participant> participants;
                for (int i = 0; i < 256; ++i) {
                    participants.push_back(Participant{.id = "user-" + std::to_string(i),
                                                       .name = "Participant " + std::to_string(i),
                                                       .avatar = avatar,
                                                       .speaking = (i + round) % 3 == 0});
                }
                auto json = std::make_shared<const std::string>(json_write_participants(participants));
                {
                    std::lock_guard lock(state.producer_lock);
                    state.lease = 1;
                    state.connected = true;
                    state.participants = std::move(participants);
                    state.participants_json = std::move(json);
                    raise_render_revision(state);
                }
                schedule_overlay_update(state);
            }
        });
        producer.join();
        const auto newest = [&] {
            std::lock_guard lock(state.producer_lock);
            return state.render_revision;
        }();
        std::optional<std::string> heard;
        ASSERT_TRUE(spin_until(
            [&] {
                heard = evaluate(view, "JSON.stringify(window.heard)");
                if (!heard) return false;
                const auto list = parse_strict_json(*heard);
                return list && !list->empty() && list->back()["revision"] == newest;
            },
            60s))
            << heard.value_or("nothing heard");
        const auto list = parse_strict_json(*heard).value();
        std::uint64_t previous = 0;
        for (const auto& entry : list) {
            EXPECT_EQ(entry["event"], "voice-overlay:state");
            EXPECT_GT(entry["revision"].get<std::uint64_t>(), previous) << *heard;
            previous = entry["revision"].get<std::uint64_t>();
        }
        EXPECT_EQ(list.back()["participants"], 256);
        const auto written = [&] {
            std::lock_guard lock(state.producer_lock);
            return json_write_participants(state.participants);
        }();
        const auto received = evaluate(view, "window.lastParticipants");
        ASSERT_TRUE(received);
        EXPECT_EQ(received->size(), written.size());
        EXPECT_TRUE(*received == written) << "the newest state's participants differ from those stored";
        // They came in pieces, and nothing of them is held once handed on.
        EXPECT_EQ(evaluate(view, "window.__quorvalenEventPieces.text.length + '/' + window.__quorvalenEventPieces.next"),
                  "0/-1");
    });
}

// Hands the page the arguments in order, each in a call of its own as the overlay does; how many
// of the calls failed.
std::size_t hand(WebKitWebView* view, const std::vector<gtk::PageEventArguments>& arguments) {
    struct Count {
        std::size_t done = 0;
        std::size_t failed = 0;
    };
    const auto count = std::make_shared<Count>();
    for (const auto& piece : arguments) {
        gtk::deliver_page_event(
            view, piece,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<std::shared_ptr<Count>> counted(static_cast<std::shared_ptr<Count>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value != nullptr) g_object_unref(value);
                if (error != nullptr) ++(*counted)->failed;
                if (error != nullptr) g_error_free(error);
                ++(*counted)->done;
            },
            new std::shared_ptr<Count>(count));
    }
    EXPECT_TRUE(spin_until([&] { return count->done == arguments.size(); }, 20s));
    return count->failed;
}

// A state in pieces, cut where characters end, reaches the page whole after its last piece. A new
// state's first piece drops one half put together, and a page loaded anew holds nothing: the rest
// of a state it never began fails, and nothing of it reaches the page.
TEST_F(VoiceOverlayWebView, AStateInPiecesIsPutTogetherAndOneLeftHalfBuiltByANewStateOrAReloadIsDropped) {
    run_shell([&](gtk::GtkShell& shell, OverlayNativeState& state) {
        wait_until_hardened(state);
        WebKitWebView* view = view_of(shell, "voice-overlay");
        const std::string stand_in = R"JS(
          window.heard = [];
          window.__quorvalenDeliverEvent = (event, payload) => window.heard.push({event, payload});
          'ready')JS";
        ASSERT_TRUE(evaluate(view, stand_in));
        const auto text = [](int revision) {
            std::string names;
            for (int i = 0; i < 40; ++i) {
                names += std::string(i == 0 ? "" : ",") + "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE " + std::to_string(i) + "\"";
            }
            return "{\"revision\":" + std::to_string(revision) + ",\"names\":[" + names + "]}";
        };
        const auto heard = [&](int revision) {
            return R"([{"event":"test:state","payload":)" + text(revision) + "}]";
        };
        const auto first = gtk::page_event_pieces("test:state", text(1), 61);
        const auto second = gtk::page_event_pieces("test:state", text(2), 61);
        ASSERT_GT(first.size(), 4u);
        const std::vector<gtk::PageEventArguments> begun(first.begin(), first.begin() + 3);
        const std::vector<gtk::PageEventArguments> rest(first.begin() + 3, first.end());

        EXPECT_EQ(hand(view, begun), 0u);
        EXPECT_EQ(hand(view, second), 0u);
        EXPECT_EQ(hand(view, rest), rest.size());
        EXPECT_EQ(evaluate(view, "JSON.stringify(window.heard)"), heard(2));

        EXPECT_EQ(hand(view, begun), 0u);
        webkit_web_view_reload(view);
        ASSERT_TRUE(spin_until([&] { return evaluate(view, "typeof window.heard") == "undefined"; }, 20s));
        ASSERT_TRUE(evaluate(view, stand_in));
        EXPECT_EQ(hand(view, rest), rest.size());
        EXPECT_EQ(hand(view, first), 0u);
        EXPECT_EQ(evaluate(view, "JSON.stringify(window.heard)"), heard(1));
    });
}

TEST_F(VoiceOverlayWebView, TheWindowIsAHiddenOverrideRedirectRgbaWindowThatTakesNoInput) {
    run_shell([&](gtk::GtkShell& shell, OverlayNativeState& state) {
        // The first finished load gave the window its styles and recorded it.
        wait_until_hardened(state);
        OverlaySurface& surface = *shell.overlay_surface();
        const auto handle = surface.native_handle();
        ASSERT_TRUE(handle) << handle.error();
        EXPECT_EQ(state.overlay_window.load(), *handle);
        e2e::X11Windows x11(display.name());
        ASSERT_TRUE(x11.connected());
        EXPECT_FALSE(x11.viewable(*handle)) << "hidden while there is no game";

        const auto before = surface.read_styles();
        EXPECT_EQ(before.input_shape_rectangles, 0);
        EXPECT_TRUE(before.override_redirect);
        EXPECT_EQ(before.visual_depth, 32);
        EXPECT_TRUE(surface.is_composited());

        ASSERT_TRUE(surface.place(100, 120, 400, 300));
        ASSERT_TRUE(spin_until([&] { return x11.viewable(*handle); }, 5s));
        const auto box = x11.geometry(*handle);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->x, 100);
        EXPECT_EQ(box->y, 120);
        EXPECT_EQ(box->width, 400);
        EXPECT_EQ(box->height, 300);
        const auto after = surface.read_styles();
        EXPECT_EQ(after.input_shape_rectangles, 0);
        EXPECT_TRUE(after.override_redirect);
        // The window manager never took it in: no taskbar entry, never the active window.
        EXPECT_FALSE(x11.find(getpid(), "Quorvalen Voice Overlay"));
        EXPECT_NE(x11.active(), std::optional<::Window>(*handle));

        surface.hide();
        EXPECT_TRUE(spin_until([&] { return !x11.viewable(*handle); }, 5s));
    });
}

TEST_F(VoiceOverlayWebView, TheOverlaysRendererEndingIsRecordedAndMainsOnlyRetiresTheProducer) {
    run_shell([&](gtk::GtkShell& shell, OverlayNativeState& state) {
        wait_until_hardened(state);
        {
            std::lock_guard lock(state.producer_lock);
            state.lease = 5;
            state.connected = true;
        }
        webkit_web_view_terminate_web_process(view_of(shell, "main"));
        ASSERT_TRUE(spin_until(
            [&] {
                std::lock_guard lock(state.producer_lock);
                return !state.lease.has_value();
            },
            10s));
        EXPECT_FALSE(last_overlay_error(state));
        EXPECT_FALSE(state.failed.load());

        webkit_web_view_terminate_web_process(view_of(shell, "voice-overlay"));
        ASSERT_TRUE(spin_until([&] { return state.failed.load(); }, 10s));
        EXPECT_EQ(last_overlay_error(state), std::string(kOverlayRendererStopped));
    });
}

}  // namespace
}  // namespace quorvalen
