#pragma once
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/shell_builder.hpp"

namespace quorvalen::bench {

// Runs the program's shell (its configuration, a fresh profile) with the benchmark's hooks and page
// script, next to a bare custom scheme answered by `bare`, secure and CORS-enabled as ipc:// is, on
// a virtual display of its own that ends with it; the shell's exit code. `name` is the
// benchmark's, for its messages.
int run_bench_shell(int argc, char** argv, const char* name, ShellHooks hooks, std::string page_script,
                    const char* bare_scheme, WebKitURISchemeRequestCallback bare);

// The baselines of the bridge benchmarks: what a bare custom-scheme handler does with a request
// body, read synchronously in 64 KiB chunks. Nothing on a read error.
std::optional<std::string> read_whole_body(WebKitURISchemeRequest* request);
std::optional<std::uint64_t> read_and_discard_body(WebKitURISchemeRequest* request);

// The Origin header, or "*" without one.
std::string origin_or_any(WebKitURISchemeRequest* request);

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is missing.
std::uint64_t status_kib(const char* field);

// A fresh folder in the working folder (on its disk rather than in /tmp, which may be memory), made
// $XDG_DATA_HOME of this process and removed with this object; `prefix` names it.
class ScratchDataHome {
public:
    explicit ScratchDataHome(const std::string& prefix);
    ~ScratchDataHome();
    ScratchDataHome(const ScratchDataHome&) = delete;
    ScratchDataHome& operator=(const ScratchDataHome&) = delete;
    bool made() const { return !path_.empty(); }

private:
    std::string path_;
};

}  // namespace quorvalen::bench
