#pragma once
#include <string_view>

namespace quorvalen {

// window.QuorvalenShell, put into the top frame of each page before the page's own scripts run:
// core.invoke, event.*, app.*; the plugins' scripts add theirs. Every call is an IPC request.
std::string_view page_api_script();

// The body of the function the shell calls to hand an event to the page; it receives `event`
// (text) and `payload` (JSON text) as arguments, never spliced into the source.
std::string_view page_event_delivery_script();

}  // namespace quorvalen
