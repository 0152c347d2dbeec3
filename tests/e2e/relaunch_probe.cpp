// The "new program" an update installs in the end-to-end test: an ELF program of this machine, as
// every package must be, that says it runs and how it was started.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("RELAUNCHED new file %s\n", argc > 0 ? argv[0] : "");
    return 0;
}
