#include "app/startup_thread.hpp"

#include <pthread.h>

#include <optional>

namespace quorvalen {
namespace {

struct StartupJob {
    const ConfigFactory* factory = nullptr;
    std::optional<Result<ShellConfig>> result;
};

void* run_startup_job(void* data) {
    auto* job = static_cast<StartupJob*>(data);
    job->result = (*job->factory)();
    return nullptr;
}

}  // namespace

Result<ShellConfig> build_config_on_startup_thread(const ConfigFactory& factory, std::size_t stack_bytes) {
    StartupJob job{&factory, std::nullopt};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return fail(kStartupThreadFailureText);
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, run_startup_job, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) return fail(kStartupThreadFailureText);
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace quorvalen
