// Menus and trays as a page builds them, one command a line ("menu|new {json}"; a line starting
// with "!" comes from a second window): whatever the page sends, every call is answered once, what
// the desktop is asked to show keeps to the nesting and size bounds, and nothing the page made
// outlives its page.
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "fuzz_input.hpp"
#include "shell/plugins/menu_tray/menu_tray_plugins.hpp"
#include "shell/plugins/menu_tray/page_menus.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/testing/test_shell.hpp"

using namespace quorvalen;
using fuzz::require;

namespace {

constexpr std::size_t kMaxShownEntries = 4096;

std::size_t entries(const MenuView& view, std::size_t depth) {
    require(depth < kMaxMenuDepth);
    std::size_t count = view.size();
    for (const auto& entry : view) count += entries(entry.items, depth + 1);
    return count;
}

class CheckingDesktop final : public MenuTrayBackend {
public:
    Status show_tray(const TrayView& view) override {
        if (view.menu) require(entries(*view.menu, 0) <= kMaxShownEntries);
        trays.insert(view.key);
        return {};
    }
    void remove_tray(std::uint32_t key) override { trays.erase(key); }
    Status popup(std::string_view, const MenuView& menu, std::optional<ScreenPoint>) override {
        require(entries(menu, 0) <= kMaxShownEntries);
        return {};
    }
    Status set_window_menu(std::string_view window, const std::optional<MenuView>& menu) override {
        if (menu) {
            require(entries(*menu, 0) <= kMaxShownEntries);
            bars.insert(std::string(window));
        } else {
            bars.erase(std::string(window));
        }
        return {};
    }
    Status perform(std::string_view, PredefinedAction, const AboutInfo&) override { return {}; }
    void set_item_handler(std::function<void(std::uint32_t)> handler) override { choose = std::move(handler); }

    std::set<std::uint32_t> trays;
    std::set<std::string> bars;
    std::function<void(std::uint32_t)> choose;
};

struct Harness {
    Harness() : shell(std::filesystem::temp_directory_path() / "quorvalen-page-menus-fuzz") {
        shell.add_window("main");
        shell.add_window("other");
    }
    testing::TestShell shell;
    std::shared_ptr<CheckingDesktop> desktop = std::make_shared<CheckingDesktop>();
    InvokeHandler handler = plugin_router(menu_tray_plugins(desktop));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    std::string_view input = fuzz::as_text(data, size);
    while (!input.empty()) {
        const auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        const bool other = line.starts_with('!');
        if (other) line.remove_prefix(1);
        const auto space = line.find(' ');
        const auto args = Json::parse(space == std::string_view::npos ? std::string_view("{}") : line.substr(space + 1),
                                      nullptr, false);
        if (args.is_discarded()) continue;
        int answers = 0;
        Invocation invocation{.command = "plugin:" + std::string(line.substr(0, space)),
                              .payload = args,
                              .headers = {},
                              .caller = {other ? "other" : "main", "https://app.example/"},
                              .responder = std::make_shared<Responder>([&](Result<InvokeReply>) { ++answers; })};
        // A command no plugin takes is answered by its dropped responder.
        harness.handler(harness.shell, invocation);
        invocation.responder.reset();
        require(answers == 1);
        // Choosing every key a view could hold: unknown keys are ignored, known ones act.
        if (harness.desktop->choose) {
            for (std::uint32_t key = 1; key < 64; ++key) harness.desktop->choose(key);
        }
        harness.shell.run_pending();
    }
    harness.shell.page_ends().notify("main");
    harness.shell.page_ends().notify("other");
    require(harness.desktop->trays.empty());
    require(harness.desktop->bars.empty());
    return 0;
}
