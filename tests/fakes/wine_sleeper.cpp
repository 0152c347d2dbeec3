// Built under the name "wine", so the process table takes it for a Wine loader: maps FILE when
// given (at offset 0, as Wine maps the program it runs), COUNT times when given, each mapping
// apart from the others (so its maps grow by two lines a mapping), writes one byte to standard
// output once it has, and waits to be killed. Its argv[0] is whatever command line the test gives it.
//
//   wine [FILE [COUNT]]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc > 1) {
        const long count = argc > 2 ? std::atol(argv[2]) : 1;
        if (count < 1) return 2;
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 2;
        // Every other page of a reserved range, so that no two mappings of the file merge.
        auto* range = static_cast<char*>(
            ::mmap(nullptr, static_cast<std::size_t>(count) * 8192, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (range == MAP_FAILED) return 2;
        for (long i = 0; i < count; ++i) {
            if (::mmap(range + i * 8192, 4096, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) return 2;
        }
        ::close(fd);
    }
    if (::write(STDOUT_FILENO, "r", 1) != 1) return 3;
    for (;;) ::pause();
}
