#include "support/memory_return.hpp"

#include <malloc.h>

namespace quorvalen {

void return_free_memory() { malloc_trim(0); }

}  // namespace quorvalen
