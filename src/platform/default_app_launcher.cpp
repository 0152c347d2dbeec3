/*
 * Opens a URL through GIO and can move such a blocking start to a worker. One heap record carries
 * both functions and the outcome from the caller to the worker and back to the caller's context,
 * where it is freed.
 */
#include "platform/default_app_launcher.hpp"

#include <gio/gio.h>

#include <memory>

namespace quorvalen {
namespace {

struct Launch {
    std::function<Status()> launch;
    std::function<void(Status)> done;
    Status outcome;
};

}  // namespace

Status open_with_default_app(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = "Could not open " + url;
    if (error != nullptr) text += ": " + std::string(error->message);
    g_clear_error(&error);
    return fail(std::move(text));
}

void launch_off_thread(std::function<Status()> launch, std::function<void(Status)> done) {
    auto owned = std::make_unique<Launch>(std::move(launch), std::move(done), Status{});
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            std::unique_ptr<Launch> finished(static_cast<Launch*>(data));
            finished->done(std::move(finished->outcome));
        },
        owned.get());
    // No destroy function is given, because the completion callback already owns the same record.
    g_task_set_task_data(task, owned.release(), nullptr);
    g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
        auto* running_launch = static_cast<Launch*>(data);
        // Stored before the task returns, which is what queues the callback that reads it.
        running_launch->outcome = running_launch->launch();
        g_task_return_boolean(running, TRUE);
    });
    // The running task holds its own reference.
    g_object_unref(task);
}

}  // namespace quorvalen
