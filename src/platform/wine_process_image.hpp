#pragma once
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/path_walk.hpp"

namespace quorvalen {

// A program path on a Wine process's command line that has more components than this is left
// unresolved: Windows paths are far shorter (260 characters, unless a program opts into more).
inline constexpr std::size_t kMaxProgramPathComponents = 256;
// What resolving one process's command line may cost in one turn.
inline constexpr std::size_t kMaxLookupsPerProcess = 4096;

// A program that a command line led to: the command line's program path, the path it led to and
// the file found there.
struct ResolvedProgram {
    std::string argv0;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// The reads of one process's /proc entries that a turn makes (maps, cmdline, environ, map_files
// links), each of which waits for the process's memory-map lock: nothing once the turn may read
// no more or the read failed.
class ProcessEntries {
public:
    virtual ~ProcessEntries() = default;
    virtual std::optional<std::string> entry(const char* name, std::size_t max_bytes) = 0;
    virtual std::optional<std::string> link(const std::string& name) = 0;
};

// One process's turn at resolving its command line: where it reads the process's entries, the
// look-ups it may spend, the program an earlier turn resolved, and what this turn came to.
struct CommandLineTurn {
    ProcessEntries& entries;
    LookupBudget& lookups;
    const ResolvedProgram* known = nullptr;
    bool walked = false;   // the turn walked the command line's path (`known` was not enough)
    bool starved = false;  // it needed a walk and had no look-up left for one
    std::optional<ResolvedProgram> resolved;
};

// True for the names of Wine's and Proton's loader programs, whose processes run Windows programs.
bool is_wine_loader(std::string_view file_name);

// The Windows program that a Wine loader process runs, from its entries (turn.entries): the
// ".exe" file it maps, by its path; else the program path of its command line, mapped through the
// prefix's dosdevices, when that file is one the process maps: `turn.known` while its path still
// leads to that file, else what a walk within `turn.lookups` finds. Nothing for Wine's own
// programs, for any path that is not the file the process runs, and for a command line whose path
// goes beyond its bounds or the turn's look-ups.
std::optional<std::string> wine_program_image(CommandLineTurn& turn);

}  // namespace quorvalen
