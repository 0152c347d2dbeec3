// Built under the name "wine", so the process table reads its entries as a Wine loader's: keeps
// its memory-map lock taken, as a process whose threads keep changing the protection of a large
// mapping does, so that each read of its maps, cmdline or environ waits for up to seconds (the
// longer the entry, the longer: environ takes the lock once a page; and the larger the mapping,
// the longer). Writes one byte to standard output once its threads run, and ends by itself after
// SECONDS.
//
//   wine SECONDS MIB
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace {

constexpr int kThreads = 6;
// MIB of memory, touched, so that every change of protection walks all of its pages under the lock.
std::size_t mapping_bytes = 0;

void* change_protection(void* mapping) {
    for (;;) {
        ::mprotect(mapping, mapping_bytes, PROT_READ);
        ::mprotect(mapping, mapping_bytes, PROT_READ | PROT_WRITE);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ::alarm(static_cast<unsigned>(std::atoi(argv[1])));
    mapping_bytes = static_cast<std::size_t>(std::atoi(argv[2])) << 20;
    if (mapping_bytes == 0) return 2;
    auto* mapping =
        static_cast<char*>(::mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapping == MAP_FAILED) return 3;
    for (std::size_t at = 0; at < mapping_bytes; at += 4096) mapping[at] = 1;
    for (int i = 0; i < kThreads; ++i) {
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, change_protection, mapping) != 0) return 4;
    }
    if (::write(STDOUT_FILENO, "r", 1) != 1) return 5;
    for (;;) ::pause();
}
