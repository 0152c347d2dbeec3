#pragma once

namespace quorvalen {

// From now on an exception that nothing catches, on any thread, ends the process with the fatal
// status (after one line on standard error) instead of an abort.
void end_with_fatal_status_on_uncaught_exception();

}  // namespace quorvalen
