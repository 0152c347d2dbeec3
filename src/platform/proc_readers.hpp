#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace quorvalen {

// Reader threads that stand at once behind reads blocked in another process's /proc, at most.
inline constexpr std::size_t kMaxProcReaders = 8;

// Why a read through ProcReaders gave no text.
enum class ProcReadGap {
    Failed,       // the entry could not be opened or read
    TimedOut,     // still out when the caller's wait ended; the process is skipped until it returns
    Outstanding,  // an earlier read of the process is still out
    NoReader,     // every reader is held by a read that is still out
};

// Reads of another process's maps, cmdline, environ and map_files links, which wait for that
// process's memory-map lock: a process whose lock is held for seconds (its threads busy changing
// its mappings, a core being dumped, a fault on a hung network or FUSE file) holds such a read
// for as long, and nothing interrupts it. Each read runs on a reader thread while its caller
// waits only as long as it chose; a read still out then goes on by itself, and the process is
// refused further reads until it returns.
//
// The readers: started as reads need them, never more than kMaxProcReaders, and each one waits
// for its next read once its read has returned (so a reader is held only while a read is out).
// What they touch is owned together with them, so a reader still inside a read may outlive this
// object and the program's statics. The processes with a read out: at most one read each, so at
// most kMaxProcReaders of them; each leaves the set when its read returns.
class ProcReaders {
public:
    ProcReaders();
    // Idle readers end; one still inside a read ends when the read returns.
    ~ProcReaders();
    ProcReaders(const ProcReaders&) = delete;
    ProcReaders& operator=(const ProcReaders&) = delete;

    // The entry `name` of the open /proc folder of `process_id`, at most max_bytes of it, waiting
    // at most `wait`.
    std::expected<std::string, ProcReadGap> read_entry(int process_folder, std::uint32_t process_id, std::string name,
                                                       std::size_t max_bytes, std::chrono::nanoseconds wait) const;
    // The target of the link `name` in the same way; an empty text when the link has none.
    std::expected<std::string, ProcReadGap> read_link(int process_folder, std::uint32_t process_id, std::string name,
                                                      std::chrono::nanoseconds wait) const;

    // True while a read of the process that its caller gave up on is still out.
    bool outstanding(std::uint32_t process_id) const;

    struct Shared;

private:
    std::expected<std::string, ProcReadGap> read(int process_folder, std::uint32_t process_id, std::string name,
                                                 std::size_t max_bytes, bool link, std::chrono::nanoseconds wait) const;

    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvalen
