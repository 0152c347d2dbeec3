#pragma once
#include <chrono>

#include "shell/command_worker.hpp"
#include "shell/invocation.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// The five native media cache commands. Each call moves whole to the media cache's worker, where
// the calls run one at a time in the order pages made them, never on the UI thread: arguments are
// decoded there, bodies are in native_media_cache.
void run_native_media_cache_store(Shell& app, Invocation& invocation);
void run_native_media_cache_lookup(Shell& app, Invocation& invocation);
void run_native_media_cache_read(Shell& app, Invocation& invocation);
void run_native_media_cache_remove(Shell& app, Invocation& invocation);
void run_native_media_cache_info(Shell& app, Invocation& invocation);

// The managed state that holds the worker, made by the first cache call.
struct MediaCacheWorker {
    CommandWorker commands;
    MediaCacheWorker();
};

// How long the exit waits for a cache command still running; one that takes longer is left behind.
inline constexpr std::chrono::milliseconds kMediaCacheStopBound{1000};

// At exit: waiting cache calls are refused and a running one gets kMediaCacheStopBound to end.
void stop_media_cache_worker(Shell& app);

}  // namespace quorvalen
