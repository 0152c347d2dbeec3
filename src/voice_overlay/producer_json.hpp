#pragma once
#include "support/result.hpp"
#include "support/strict_json.hpp"
#include "voice_overlay/producer_records.hpp"

namespace quorvalen {

// Readers of the page's `snapshot` argument, in object or array form. Errors name the key or the
// expected form; the shell places them inside its argument error for the command.
Result<ProducerSnapshot> producer_snapshot_from_json(const Json& value);
Result<Participant> participant_from_json(const Json& value);

}  // namespace quorvalen
