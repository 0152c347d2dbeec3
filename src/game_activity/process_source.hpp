#pragma once
#include <memory>

#include "platform/process_inspection.hpp"

namespace quorvalen::game_activity {

// Where the detector reads running processes: the live process table in the program, a scripted
// table in tests. One interface for both listing and re-inspecting a single process.
using ProcessSource = ProcessInspector;

// The program-wide live table (ProcProcessTable::live()); never freed.
std::shared_ptr<const ProcessSource> live_process_source();

}  // namespace quorvalen::game_activity
