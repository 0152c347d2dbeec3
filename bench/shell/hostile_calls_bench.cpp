// hostile_calls: what a page's costliest calls cost every other page. The commands run as the
// shell runs them: dispatched on one UI thread that also runs the main-thread queue and the GLib
// main loop, with the real gdk-pixbuf decoder and file manager reveal (no session bus, so its
// fallback launches run; each launch stands in as a 40 ms sleep, about what starting a program
// took when they ran on the UI thread).
//
// Part 1: for each call at its bound and beyond it, the longest the UI thread is busy in one go
// while the call runs: the longest a harmless command from another page waits. Goal: <= 100 ms.
// Part 2: RSS after 1,000 calls of each kind, once their resources are closed or their page ended
// (every 100 calls), against RSS before them. Goal: within 10 MB. The images of part 2 are 512 ×
// 512 (1,000 decodes of the largest would take many minutes); ten of 4096 × 4096 are measured too.
// Run: build/bench/shell/hostile_calls_bench (no display needed).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/file_manager_reveal.hpp"
#include "shell/gtk/pixbuf_decoder.hpp"
#include "shell/plugins/core/resource_table.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "shell/plugins/menu_tray/menu_tray_plugins.hpp"
#include "shell/plugins/menu_tray/page_menus.hpp"
#include "shell/plugins/opener/opener_plugin.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/testing/test_shell.hpp"

namespace {

using namespace quorvalen;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLaunch = 40ms;
constexpr int kRepeats = 1000;
constexpr const char* kPage = "https://app.quorvalen.example/channels/1";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

std::string png_of(int side) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

Json byte_array(std::string_view bytes) {
    Json array = Json::array();
    for (const unsigned char b : bytes) array.push_back(b);
    return array;
}

class NoGrabber final : public KeyGrabber {
public:
    std::expected<void, GrabError> grab(const Accelerator&) override { return {}; }
    void release(const Accelerator&) override {}
};

struct Answer {
    std::atomic<bool> done{false};
    Result<InvokeReply> reply = fail("none");
};

// The UI thread of the benchmark: dispatches calls and runs what the shell's loop would.
class UiThread {
public:
    UiThread(testing::TestShell& shell, InvokeHandler handler) : shell_(shell), handler_(std::move(handler)) {}

    std::shared_ptr<Answer> dispatch(const std::string& window, std::string command, Json args) {
        auto answer = std::make_shared<Answer>();
        Invocation invocation{.command = std::move(command),
                              .payload = std::move(args),
                              .headers = {},
                              .caller = {window, kPage},
                              .responder = std::make_shared<Responder>([answer](Result<InvokeReply> reply) {
                                  answer->reply = std::move(reply);
                                  answer->done = true;
                              })};
        handler_(shell_, invocation);
        return answer;
    }

    void turn() {
        shell_.run_pending();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Runs the loop until the answer comes; the longest single stretch of UI-thread work seen,
    // the dispatch of the call included, with a harmless command from another page in each turn.
    Clock::duration longest_stall(const std::function<std::shared_ptr<Answer>()>& call, std::shared_ptr<Answer>* out) {
        auto begin = Clock::now();
        auto answer = call();
        Clock::duration longest = Clock::now() - begin;
        const auto limit = Clock::now() + 120s;
        while (!answer->done && Clock::now() < limit) {
            begin = Clock::now();
            const auto harmless = dispatch("other", "plugin:resources|close", Json{{"rid", 0u}});
            turn();
            longest = std::max(longest, Clock::now() - begin);
            if (!harmless->done) std::fprintf(stderr, "the harmless command did not answer at once\n");
            std::this_thread::sleep_for(1ms);
        }
        if (out != nullptr) *out = answer;
        return longest;
    }

    Result<InvokeReply> wait(const std::shared_ptr<Answer>& answer) {
        const auto limit = Clock::now() + 120s;
        while (!answer->done && Clock::now() < limit) {
            turn();
            std::this_thread::sleep_for(200us);
        }
        return answer->done ? answer->reply : Result<InvokeReply>(fail("no answer"));
    }

    Result<InvokeReply> call(const std::string& window, std::string command, Json args) {
        return wait(dispatch(window, std::move(command), std::move(args)));
    }

private:
    testing::TestShell& shell_;
    InvokeHandler handler_;
};

std::string said(const Result<InvokeReply>& reply) {
    if (!reply) return "refused: " + reply.error();
    if (const auto* json = std::get_if<Json>(&*reply)) return "answered " + json->dump().substr(0, 40);
    return "answered bytes";
}

Json shortcuts(std::size_t count) {
    static const std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const char* modifiers[] = {"Ctrl", "Alt", "Ctrl+Shift", "Alt+Shift", "Ctrl+Alt", "Super"};
    Json texts = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        texts.push_back(std::string(modifiers[(i / keys.size()) % 6]) + "+" + keys[i % keys.size()]);
    }
    return texts;
}

Json menu_of(std::size_t items) {
    Json list = Json::array();
    for (std::size_t i = 0; i < items; ++i) list.push_back({{"text", "item " + std::to_string(i)}});
    return Json{{"kind", "Menu"}, {"options", {{"items", list}}}};
}

class NoDesktop final : public MenuTrayBackend {
public:
    Status show_tray(const TrayView&) override { return {}; }
    void remove_tray(std::uint32_t) override {}
    Status popup(std::string_view, const MenuView&, std::optional<ScreenPoint>) override { return {}; }
    Status set_window_menu(std::string_view, const std::optional<MenuView>&) override { return {}; }
    Status perform(std::string_view, PredefinedAction, const AboutInfo&) override { return {}; }
    void set_item_handler(std::function<void(std::uint32_t)>) override {}
};

}  // namespace

int main() {
    testing::TempDir dir;
    testing::TestShell shell(dir.path());
    // Folders the page may reveal items of: 300 of them, one item each, under the downloads folder.
    const auto downloads = dir.path() / "base-7";
    Json paths = Json::array();
    for (int i = 0; i < 300; ++i) {
        const auto folder = downloads / ("folder-" + std::to_string(i));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "item.txt") << "x";
        paths.push_back((folder / "item.txt").string());
    }
    std::atomic<std::chrono::milliseconds> launch{kLaunch};
    std::vector<ShellPlugin> plugins = menu_tray_plugins(std::make_shared<NoDesktop>());
    plugins.push_back(resources_plugin());
    plugins.push_back(image_plugin(gtk::decode_with_pixbuf));
    plugins.push_back(opener_plugin(OpenerServices{
        [](Shell&, std::string_view) -> Status { return {}; },
        [](std::string, std::function<void(Status)> done) { done({}); },
        [&launch](std::vector<std::string> items, std::function<void(Status)> done) {
            FileManagerRevealSettings settings;
            settings.bus_address = "unix:path=/nonexistent/hostile-calls-bench-bus";
            settings.open_folder = [&launch](const std::string&) -> Status {
                std::this_thread::sleep_for(launch.load());
                return {};
            };
            reveal_in_file_manager(std::move(items), std::move(settings), std::move(done));
        }}));
    plugins.push_back(global_shortcut_plugin([](KeyGrabListener) -> Result<std::unique_ptr<KeyGrabber>> {
        return std::make_unique<NoGrabber>();
    }));
    UiThread ui(shell, plugin_router(std::move(plugins)));

    const auto largest = png_of(4096);
    const auto small = png_of(512);
    const Json largest_bytes{{"bytes", byte_array(largest)}};
    const Json small_bytes{{"bytes", byte_array(small)}};
    const auto first = [&](std::size_t count) {
        Json some = Json::array();
        for (std::size_t i = 0; i < count; ++i) some.push_back(paths[i]);
        return some;
    };
    std::printf("hostile_calls: a %zu-byte PNG of 4096 x 4096; a launch takes %lld ms\n\n", largest.size(),
                static_cast<long long>(kLaunch.count()));

    struct Call {
        const char* name;
        std::string command;
        Json args;
    };
    const Call calls[] = {
        {"image from_bytes, 4096 x 4096 PNG", "plugin:image|from_bytes", largest_bytes},
        {"reveal_item_in_dir, 32 paths in 32 folders", "plugin:opener|reveal_item_in_dir", Json{{"paths", first(32)}}},
        {"reveal_item_in_dir, 300 paths", "plugin:opener|reveal_item_in_dir", Json{{"paths", paths}}},
        {"global-shortcut register, 64 shortcuts", "plugin:global-shortcut|register",
         Json{{"shortcuts", shortcuts(64)}, {"handler", "shortcut"}}},
        {"global-shortcut unregister, 64 shortcuts", "plugin:global-shortcut|unregister", Json{{"shortcuts", shortcuts(64)}}},
        {"global-shortcut register, 595,500 texts", "plugin:global-shortcut|register",
         Json{{"shortcuts", Json(std::vector<std::string>(595500, "Ctrl+K"))}, {"handler", "shortcut"}}},
        {"menu new, 512 items", "plugin:menu|new", menu_of(511)},
    };
    std::printf("Part 1: longest wait of a harmless command from another page (goal <= 100 ms)\n");
    double worst = 0;
    for (const auto& c : calls) {
        std::shared_ptr<Answer> answer;
        // The page's arguments as the bridge hands them over: copied before the clock starts.
        Json args = c.args;
        const auto started = Clock::now();
        const auto stall = ui.longest_stall([&] { return ui.dispatch("main", c.command, std::move(args)); }, &answer);
        const auto took = Clock::now() - started;
        worst = std::max(worst, ms(stall));
        std::printf("  %-46s %8.1f ms  (the call took %7.1f ms, %s)\n", c.name, ms(stall), ms(took),
                    said(answer->reply).c_str());
    }
    shell.page_ends().notify("main");
    shell.event_listeners().forget_window("main");
    std::printf("  worst: %.1f ms\n\n", worst);

    launch = 0ms;
    std::printf("Part 2: RSS after %d calls of each kind, resources closed or page ended (goal within 10 MB)\n", kRepeats);
    const auto close = [&](const Result<InvokeReply>& made, bool menu) {
        if (!made) return;
        const Json& id = std::get<Json>(*made);
        (void)ui.call("main", "plugin:resources|close", Json{{"rid", menu ? id[0] : id}});
    };
    const auto end_page = [&] {
        shell.page_ends().notify("main");
        shell.event_listeners().forget_window("main");
    };
    struct Kind {
        const char* name;
        int repeats;
        std::function<void(int)> once;
    };
    const Kind kinds[] = {
        {"image from_bytes 512 x 512, closed", kRepeats,
         [&](int) { close(ui.call("main", "plugin:image|from_bytes", small_bytes), false); }},
        {"image from_bytes 512 x 512, page ended", kRepeats,
         [&](int i) {
             (void)ui.call("main", "plugin:image|from_bytes", small_bytes);
             if (i % 100 == 99) end_page();
         }},
        {"image from_bytes 4096 x 4096, page ended", 10,
         [&](int i) {
             (void)ui.call("main", "plugin:image|from_bytes", largest_bytes);
             if (i % 4 == 3) end_page();
         }},
        {"reveal_item_in_dir, 32 paths", kRepeats,
         [&](int) { (void)ui.call("main", "plugin:opener|reveal_item_in_dir", Json{{"paths", first(32)}}); }},
        {"global-shortcut register + unregister, 64", kRepeats,
         [&](int i) {
             (void)ui.call("main", "plugin:global-shortcut|register", Json{{"shortcuts", shortcuts(64)}, {"handler", "s"}});
             if (i % 2 == 0) {
                 (void)ui.call("main", "plugin:global-shortcut|unregister", Json{{"shortcuts", shortcuts(64)}});
             } else {
                 end_page();
             }
         }},
        {"menu new of 50 items, closed", kRepeats, [&](int) { close(ui.call("main", "plugin:menu|new", menu_of(50)), true); }},
        {"menu new of 50 items, page ended", kRepeats,
         [&](int i) {
             (void)ui.call("main", "plugin:menu|new", menu_of(50));
             if (i % 50 == 49) end_page();
         }},
    };
    long widest = 0;
    for (const auto& kind : kinds) {
        // One call first: what is made once per run (states, threads) is not what repeats.
        kind.once(0);
        end_page();
        const long before = rss_kib();
        for (int i = 0; i < kind.repeats; ++i) kind.once(i);
        end_page();
        ui.turn();
        const long after = rss_kib();
        widest = std::max(widest, std::labs(after - before));
        std::printf("  %-46s x%-5d RSS %7.1f MB -> %7.1f MB (%+.1f MB)\n", kind.name, kind.repeats, before / 1024.0,
                    after / 1024.0, (after - before) / 1024.0);
    }
    std::printf("  widest change: %.1f MB\n", widest / 1024.0);
    shell.runtime().shutdown();
    return 0;
}
