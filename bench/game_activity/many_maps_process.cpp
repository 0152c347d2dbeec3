// Built under the name "wine", so the process table reads its mappings as a Wine loader's: maps
// COUNT distinct empty ".exe" files it creates in FOLDER, one page each, then creates FOLDER/ready
// and waits to be killed. With "map", the files are named without ".exe" (and shared by every
// process that maps the same FOLDER), and the file it creates is FOLDER/ready-<its id>.
//
//   wine FOLDER COUNT [map]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const std::string folder = argv[1];
    const long count = std::atol(argv[2]);
    const bool plain = argc == 4 && std::string(argv[3]) == "map";
    long mapped = 0;
    for (long i = 0; i < count; ++i) {
        const std::string path =
            folder + "/" + std::to_string(i) + (plain ? ".mapped-file-of-a-heavy-process" : ".exe");
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) break;
        // A page past the end of an empty file maps; it is never touched.
        void* at = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (at == MAP_FAILED) break;
        ++mapped;
    }
    std::fprintf(stderr, "mapped %ld files\n", mapped);
    const std::string ready = plain ? "/ready-" + std::to_string(::getpid()) : "/ready";
    ::close(::open((folder + ready).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    for (;;) ::pause();
}
