#include "platform/proc_readers.hpp"

#include <fcntl.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/proc_files.hpp"
#include "support/file_descriptor.hpp"

namespace quorvalen {

// One read handed to a reader, with everything it needs: its own copy of the folder's descriptor,
// so that the caller may close its own and leave.
struct ProcRead {
    FileDescriptor folder{-1};
    std::uint32_t process_id = 0;
    std::string name;
    std::size_t max_bytes = 0;
    bool link = false;
    // Under Shared::mutex; `done` is also read without it, while its caller spins.
    std::atomic<bool> done{false};
    bool given_up = false;
    std::optional<std::string> text;
};

struct ProcReader {
    std::shared_ptr<ProcRead> read;  // under Shared::mutex; none while idle
    std::atomic<bool> handed{false};  // a read was handed to it; read without the mutex while it spins
};

struct ProcReaders::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<ProcReader>> idle;
    std::size_t readers = 0;
    std::unordered_set<std::uint32_t> outstanding;
    bool closing = false;
};

namespace {

// A listing hands its readers one read after another, each of a few microseconds when no lock is
// held: both sides look for the other's next step for this long before they sleep, so that a
// read costs no wake-ups while reads follow each other closely.
constexpr auto kSpin = std::chrono::microseconds(100);

// Spins until `ready` or kSpin has passed; true when ready.
template <class Ready>
bool spin_until(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

std::optional<std::string> perform(const ProcRead& read) {
    if (!read.link) return read_proc_entry(read.folder.get(), read.name.c_str(), read.max_bytes);
    std::array<char, PATH_MAX> buffer;
    return std::string(read_proc_link(read.folder.get(), read.name.c_str(), buffer));
}

void run_reader(const std::shared_ptr<ProcReaders::Shared>& shared, const std::shared_ptr<ProcReader>& self) {
    pthread_setname_np(pthread_self(), "proc-reader");
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return self->read != nullptr || shared->closing; });
        if (self->read == nullptr) break;
        const auto read = self->read;
        self->handed.store(false, std::memory_order_relaxed);
        lock.unlock();
        auto text = perform(*read);
        lock.lock();
        read->text = std::move(text);
        read->done.store(true, std::memory_order_release);
        self->read.reset();
        if (read->given_up) shared->outstanding.erase(read->process_id);
        if (shared->closing) break;
        shared->idle.push_back(self);
        shared->changed.notify_all();
        lock.unlock();
        (void)spin_until([&] { return self->handed.load(std::memory_order_acquire); });
        lock.lock();
    }
    --shared->readers;
}

}  // namespace

ProcReaders::ProcReaders() : shared_(std::make_shared<Shared>()) {}

ProcReaders::~ProcReaders() {
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
    shared_->idle.clear();
    shared_->changed.notify_all();
}

bool ProcReaders::outstanding(std::uint32_t process_id) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->outstanding.contains(process_id);
}

std::expected<std::string, ProcReadGap> ProcReaders::read_entry(int process_folder, std::uint32_t process_id,
                                                                std::string name, std::size_t max_bytes,
                                                                std::chrono::nanoseconds wait) const {
    return read(process_folder, process_id, std::move(name), max_bytes, false, wait);
}

std::expected<std::string, ProcReadGap> ProcReaders::read_link(int process_folder, std::uint32_t process_id,
                                                               std::string name, std::chrono::nanoseconds wait) const {
    return read(process_folder, process_id, std::move(name), 0, true, wait);
}

std::expected<std::string, ProcReadGap> ProcReaders::read(int process_folder, std::uint32_t process_id,
                                                          std::string name, std::size_t max_bytes, bool link,
                                                          std::chrono::nanoseconds wait) const {
    auto read = std::make_shared<ProcRead>();
    read->folder = FileDescriptor(::fcntl(process_folder, F_DUPFD_CLOEXEC, 0));
    if (read->folder.get() < 0) return std::unexpected(ProcReadGap::Failed);
    read->process_id = process_id;
    read->name = std::move(name);
    read->max_bytes = max_bytes;
    read->link = link;

    std::unique_lock lock(shared_->mutex);
    if (shared_->outstanding.contains(process_id)) return std::unexpected(ProcReadGap::Outstanding);
    std::shared_ptr<ProcReader> reader;
    if (!shared_->idle.empty()) {
        reader = std::move(shared_->idle.back());
        shared_->idle.pop_back();
    } else {
        if (shared_->readers >= kMaxProcReaders) return std::unexpected(ProcReadGap::NoReader);
        reader = std::make_shared<ProcReader>();
        try {
            std::thread([shared = shared_, reader] { run_reader(shared, reader); }).detach();
        } catch (const std::system_error&) {
            return std::unexpected(ProcReadGap::NoReader);
        }
        ++shared_->readers;
    }
    reader->read = read;
    reader->handed.store(true, std::memory_order_release);
    shared_->changed.notify_all();
    lock.unlock();
    const auto waited_from = std::chrono::steady_clock::now();
    const bool quick = spin_until([&] { return read->done.load(std::memory_order_acquire); });
    lock.lock();
    if (!quick) {
        shared_->changed.wait_for(lock, wait - (std::chrono::steady_clock::now() - waited_from),
                                  [&] { return read->done.load(); });
    }
    if (!read->done.load()) {
        read->given_up = true;
        shared_->outstanding.insert(process_id);
        return std::unexpected(ProcReadGap::TimedOut);
    }
    if (!read->text) return std::unexpected(ProcReadGap::Failed);
    return std::move(*read->text);
}

}  // namespace quorvalen
