#include "bench_shell.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "config/app_config.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "virtual_display.hpp"

namespace quorvalen::bench {
namespace {

bool read_chunks(WebKitURISchemeRequest* request, const std::function<void(const char*, std::size_t)>& take) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return true;
    // Left unfilled: clearing 64 KiB would cost a small call more than the echo itself does.
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    gssize read = 0;
    while ((read = g_input_stream_read(stream, chunk.get(), kChunk, nullptr, nullptr)) > 0) {
        take(chunk.get(), static_cast<std::size_t>(read));
    }
    g_object_unref(stream);
    return read == 0;
}

}  // namespace

std::optional<std::string> read_whole_body(WebKitURISchemeRequest* request) {
    std::string body;
    if (!read_chunks(request, [&](const char* data, std::size_t size) { body.append(data, size); })) return std::nullopt;
    return body;
}

std::optional<std::uint64_t> read_and_discard_body(WebKitURISchemeRequest* request) {
    std::uint64_t total = 0;
    if (!read_chunks(request, [&](const char*, std::size_t size) { total += size; })) return std::nullopt;
    return total;
}

int run_bench_shell(int argc, char** argv, const char* name, ShellHooks hooks, std::string page_script,
                    const char* bare_scheme, WebKitURISchemeRequestCallback bare) {
    // A display of its own, as the display tests have: its session bus and no accessibility
    // bridge, so that nothing starts a bus that outlives the benchmark, killed or not.
    e2e::VirtualDisplay display;
    if (!display.ready()) {
        std::fprintf(stderr, "%s: Xvfb did not start\n", name);
        return 1;
    }
    for (const auto& [variable, value] : e2e::display_environment(display.name())) {
        ::setenv(variable.c_str(), value.c_str(), 1);
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s: no connection to its display %s\n", name, display.name().c_str());
        return 1;
    }
    auto config = build_app_config();
    if (!config) {
        std::fprintf(stderr, "configuration: %s\n", config.error().c_str());
        return 1;
    }
    // A fresh profile each run; nothing is written to the user's folders.
    config->windows.front().incognito = true;
    gtk::GtkShell shell(std::move(*config), std::move(hooks), {}, std::vector<std::string>(argv, argv + argc),
                        TestHookSettings{std::move(page_script)}, gtk::ShellServices{});
    webkit_web_context_register_uri_scheme(shell.web_context(), bare_scheme, bare, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context());
    webkit_security_manager_register_uri_scheme_as_secure(security, bare_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bare_scheme);
    return shell.run();
}

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
    }
    return 0;
}

ScratchDataHome::ScratchDataHome(const std::string& prefix) {
    std::string pattern = (std::filesystem::current_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
}

ScratchDataHome::~ScratchDataHome() {
    std::error_code ignored;
    if (made()) std::filesystem::remove_all(path_, ignored);
}

std::string origin_or_any(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, "Origin");
    return origin == nullptr ? "*" : origin;
}

}  // namespace quorvalen::bench
