// Built under the name "wine", so the process table takes it for a Wine loader: maps FILE when
// given (at offset 0, as Wine maps the program it runs), writes one byte to standard output once
// it has, and waits to be killed. Its argv[0] is whatever command line the test gives it.
//
//   wine [FILE]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1) {
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 2;
        ::close(fd);
    }
    if (::write(STDOUT_FILENO, "r", 1) != 1) return 3;
    for (;;) ::pause();
}
