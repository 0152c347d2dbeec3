#pragma once
#include <filesystem>

#include "support/file_descriptor.hpp"
#include "support/result.hpp"

namespace quorvalen {

// An exclusive lock on an owner's cache folder, held until the descriptor closes. Stores and
// removals of one owner's entries take it, so they run one at a time whichever thread or process
// runs them: of two stores of one entry the later wins whole, and no body is left paired with
// another store's record. Readers take no lock: they only ever see whole files.
Result<FileDescriptor> lock_media_owner_folder(const std::filesystem::path& folder);

}  // namespace quorvalen
