#include <cstdio>

#ifdef QUORVALEN_HAVE_GTK_SHELL
#include "shell/gtk/run.hpp"
#endif

int main(int argc, char** argv) {
#ifdef QUORVALEN_HAVE_GTK_SHELL
    return quorvalen::gtk::run(argc, argv);
#else
    (void)argc;
    (void)argv;
    std::fputs("quorvalen: this build has no window shell yet; there is nothing to show.\n", stderr);
    return 1;
#endif
}
