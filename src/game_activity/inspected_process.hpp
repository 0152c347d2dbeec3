#pragma once
// The record of one running executable lives with the process inspection in platform/; game
// activity uses it under its own namespace.
#include "platform/process_inspection.hpp"

namespace quorvalen::game_activity {

using InspectedProcess = quorvalen::InspectedProcess;

}  // namespace quorvalen::game_activity
