#pragma once

namespace quorvalen {

// Hands the pages the allocator keeps free back to the system: after a large value is freed its
// pieces stay with the allocator, and the program would keep their memory for good. Takes a few
// milliseconds on a large heap: never on the UI thread.
void return_free_memory();

}  // namespace quorvalen
