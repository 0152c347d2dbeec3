#pragma once
#include <string_view>

namespace quorvalen {

// window.QuorvalenShell, put into the top frame of each page before the page's own scripts run:
// core.invoke, event.*, app.*; the plugins' scripts add theirs. Every call is an IPC request.
std::string_view page_api_script();

// The body of the function the shell calls to hand an event to the page; it receives `event`
// (text) and `payload` (JSON text) as arguments, never spliced into the source.
std::string_view page_event_delivery_script();

// The same for an event whose JSON payload comes in pieces, one call each, so that no single call
// makes the engine take in the whole text: it receives `event`, `payload` (this piece's text),
// `piece` (its index from 0) and `pieces` (their count), puts the text back together and hands the
// page the whole event after the last piece. A piece that does not continue the event it holds
// fails the call and drops what was held.
std::string_view page_event_piece_script();

}  // namespace quorvalen
