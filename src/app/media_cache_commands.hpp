#pragma once
#include "shell/invocation.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// The five native media cache commands: arguments decoded here, bodies in native_media_cache.
void run_native_media_cache_store(Shell& app, Invocation& invocation);
void run_native_media_cache_lookup(Shell& app, Invocation& invocation);
void run_native_media_cache_read(Shell& app, Invocation& invocation);
void run_native_media_cache_remove(Shell& app, Invocation& invocation);
void run_native_media_cache_info(Shell& app, Invocation& invocation);

}  // namespace quorvalen
