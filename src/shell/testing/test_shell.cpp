#include "shell/testing/test_shell.hpp"

#include <stdlib.h>

#include <stdexcept>

#include "shell/ipc/page_origin.hpp"

namespace quorvalen::testing {

TestWindow::TestWindow(std::string label, std::string url) : label_(std::move(label)), url_(std::move(url)) {}

Status TestWindow::record(std::string operation, const std::string& name) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(operation));
    if (failing_.contains(name)) return fail(name + " failed");
    return {};
}

Status TestWindow::show() {
    auto result = record("show", "show");
    std::lock_guard lock(mutex_);
    if (result) visible_ = true;
    return result;
}
Status TestWindow::hide() {
    auto result = record("hide", "hide");
    std::lock_guard lock(mutex_);
    if (result) visible_ = false;
    return result;
}
Status TestWindow::unminimize() { return record("unminimize", "unminimize"); }
Status TestWindow::set_focus() { return record("set_focus", "set_focus"); }
Status TestWindow::set_always_on_top(bool on_top) {
    return record(on_top ? "set_always_on_top(true)" : "set_always_on_top(false)", "set_always_on_top");
}
Status TestWindow::request_user_attention(AttentionKind kind) {
    return record(kind == AttentionKind::Informational ? "request_user_attention(informational)"
                                                       : "request_user_attention(critical)",
                  "request_user_attention");
}
Status TestWindow::close() { return record("close", "close"); }
Status TestWindow::destroy() { return record("destroy", "destroy"); }
Status TestWindow::toggle_maximize() { return record("toggle_maximize", "toggle_maximize"); }
Status TestWindow::toggle_devtools() { return record("toggle_devtools", "toggle_devtools"); }

Result<bool> TestWindow::is_focused() {
    if (auto recorded = record("is_focused", "is_focused"); !recorded) return fail(recorded.error());
    std::lock_guard lock(mutex_);
    if (!focused_) return fail("is_focused failed");
    return *focused_;
}

Result<bool> TestWindow::is_visible() {
    std::lock_guard lock(mutex_);
    return visible_;
}

std::string TestWindow::current_url() const {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = url_read_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    return url_;
}

Result<WindowFacts> TestWindow::facts() {
    if (auto recorded = record("facts", "facts"); !recorded) return fail(recorded.error());
    std::lock_guard lock(mutex_);
    WindowFacts facts = given_facts;
    facts.visible = visible_;
    facts.focused = focused_.value_or(false);
    return facts;
}

Status TestWindow::eval_script(std::string script) {
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
    }
    return record("eval_script", "eval_script");
}

Status TestWindow::navigate(std::string url) {
    auto result = record("navigate " + url, "navigate");
    std::lock_guard lock(mutex_);
    if (result) url_ = std::move(url);
    return result;
}

std::vector<std::string> TestWindow::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}
std::vector<std::string> TestWindow::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}
void TestWindow::set_url(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
}
void TestWindow::on_url_read(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    url_read_ = std::move(hook);
}
void TestWindow::fail_operation(std::string name) {
    std::lock_guard lock(mutex_);
    failing_.insert(std::move(name));
}
void TestWindow::set_focused_answer(std::optional<bool> answer) {
    std::lock_guard lock(mutex_);
    focused_ = answer;
}

Status TestAutostart::enable() {
    calls.push_back("enable");
    if (enable_error) return fail(*enable_error);
    enabled = true;
    return {};
}
Status TestAutostart::disable() {
    calls.push_back("disable");
    if (disable_error) return fail(*disable_error);
    enabled = false;
    return {};
}
Result<bool> TestAutostart::is_enabled() {
    calls.push_back("is_enabled");
    if (query_error) return fail(*query_error);
    return forced_answer.value_or(enabled);
}

Result<std::filesystem::path> TestPaths::resolve(const char* leaf) const {
    if (unresolvable) return fail(kUnknownPathText);
    return root_ / leaf;
}

Result<std::filesystem::path> TestPaths::base_directory(BaseDirectory which) const {
    if (unresolvable || which == BaseDirectory::Resource) return fail(kUnknownPathText);
    return root_ / ("base-" + std::to_string(static_cast<int>(which)));
}

TestShell::TestShell(std::filesystem::path data_root) : paths_(std::move(data_root)) {}

// The states go first: a state that stops worker threads may still post to this shell meanwhile.
TestShell::~TestShell() {
    states().clear();
    runtime_.shutdown();
}

std::shared_ptr<Window> TestShell::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::string> TestShell::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

std::shared_ptr<TestWindow> TestShell::add_window(std::string label, std::string url) {
    auto window = std::make_shared<TestWindow>(label, std::move(url));
    std::lock_guard lock(mutex_);
    windows_[std::move(label)] = window;
    return window;
}

Status TestShell::create_window(WindowConfig config) {
    std::lock_guard lock(mutex_);
    if (windows_.contains(config.label)) return fail("A window with the label " + config.label + " already exists.");
    const std::string url = config.remote_url.empty() ? std::string(kAppOrigin) + "/" + config.url : config.remote_url;
    windows_[config.label] = std::make_shared<TestWindow>(config.label, url);
    created_.push_back(std::move(config));
    return {};
}

std::vector<WindowConfig> TestShell::created_windows() const {
    std::lock_guard lock(mutex_);
    return created_;
}

void TestShell::remove_window(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
    }
    window_makers().ended(label);
    page_ends().notify(label);
}

bool TestShell::run_on_main_thread(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (exiting_) return false;
    queue_.push_back(std::move(work));
    return true;
}

std::size_t TestShell::run_pending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

void TestShell::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
    EmittedEvent emitted{std::string(window_label), std::string(event), payload};
    {
        std::lock_guard lock(mutex_);
        emitted_.push_back(emitted);
    }
    if (on_emit) on_emit(emitted);
}

void TestShell::emit_to(const std::shared_ptr<Window>& window, std::string_view event, const Json& payload) {
    if (window && this->window(window->label()) == window) emit_to(window->label(), event, payload);
}

void TestShell::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
}

Status TestShell::create_tray(TraySpec spec) {
    if (tray_error) return fail(*tray_error);
    std::lock_guard lock(mutex_);
    tray_ = std::move(spec);
    return {};
}

std::optional<TraySpec> TestShell::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

void TestShell::choose_tray_item(std::string_view id) {
    const auto spec = tray();
    if (spec && spec->on_menu_event) spec->on_menu_event(*this, id);
}

Result<MonitorLayout> TestShell::monitors() {
    if (display_error) return fail(*display_error);
    return monitor_layout;
}

Result<ScreenPoint> TestShell::cursor_position() {
    if (display_error) return fail(*display_error);
    return cursor;
}

Result<IdleSample> TestUserIdle::sample() {
    if (!answer) return fail("no idle information");
    return *answer;
}

void TestShell::restart() {
    std::lock_guard lock(mutex_);
    restart_ = true;
}

std::vector<EmittedEvent> TestShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::optional<int> TestShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

bool TestShell::restart_requested() const {
    std::lock_guard lock(mutex_);
    return restart_;
}

void TestShell::begin_exit() {
    std::lock_guard lock(mutex_);
    exiting_ = true;
    queue_.clear();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvalen-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result<std::string> streamed_bytes(const StreamedFile& file) {
    std::string bytes;
    std::string piece(8192, '\0');
    for (;;) {
        auto count = read_streamed_file(file, bytes.size(), piece);
        if (!count) return fail(count.error());
        if (*count == 0) return bytes;
        bytes.append(piece, 0, *count);
    }
}

Result<std::string> reply_bytes(const Result<InvokeReply>& reply) {
    if (!reply) return fail(reply.error());
    if (const auto* bytes = std::get_if<RawBytes>(&*reply)) return bytes->bytes;
    if (const auto* file = std::get_if<StreamedFile>(&*reply)) return streamed_bytes(*file);
    return fail("answered with JSON");
}

}  // namespace quorvalen::testing
