#pragma once
#include <chrono>
#include <filesystem>
#include <string_view>

#include "support/cancel_flag.hpp"
#include "support/file_descriptor.hpp"
#include "support/result.hpp"
#include "support/wait_clock.hpp"

namespace quorvalen {

// How long a store or removal waits for another holder of the owner folder's lock, and how often
// it looks again meanwhile.
inline constexpr std::chrono::milliseconds kOwnerLockPatience{10'000};
inline constexpr std::chrono::milliseconds kOwnerLockRetry{20};

inline constexpr std::string_view kOwnerLockBusyText =
    "Could not lock native media cache folder: another program has held it for 10 seconds.";
inline constexpr std::string_view kOwnerLockStoppedText =
    "Could not lock native media cache folder: the application is shutting down.";

// An exclusive lock on an owner's cache folder, held until the descriptor (the open folder) closes.
// Stores and removals of one owner's entries take it, so they run one at a time whichever thread
// or process runs them: of two stores of one entry the later wins whole, and no body is left
// paired with another store's record. Readers take no lock: they only ever see whole files.
// A lock held elsewhere is waited for at most kOwnerLockPatience, and not at all once `stop` is
// raised.
Result<FileDescriptor> lock_media_owner_folder(const std::filesystem::path& folder, WaitClock& clock,
                                               const CancelFlag* stop);

// Removes what interrupted stores left in the owner folder (open and locked as
// lock_media_owner_folder gives it): the temporaries of their writes, and body files whose metadata
// file is missing (a store ends with its metadata, so a body without one belongs to no entry).
// Only names of the forms writes give them, never anything else, and bodies only when they are
// files, not links. Under the lock no store of this folder runs, so none of these is still being
// written. Best effort: what cannot be removed stays for the next time.
void remove_abandoned_media_files(const FileDescriptor& locked_folder, const CancelFlag* stop);

}  // namespace quorvalen
