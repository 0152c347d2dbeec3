#include "support/memory_return.hpp"

#include <malloc.h>

// Under the address sanitizer its own allocator holds the heap: the C library's is left unused,
// and trimming it from a worker while other threads start can read arenas not yet set up.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVALEN_HEAP_IS_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVALEN_HEAP_IS_SANITIZERS 1
#endif
#endif

namespace quorvalen {

void return_free_memory() {
#ifndef QUORVALEN_HEAP_IS_SANITIZERS
    malloc_trim(0);
#endif
}

}  // namespace quorvalen
