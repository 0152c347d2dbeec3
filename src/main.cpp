#include <cstdio>

#include "app/run.hpp"
#include "config/app_config.hpp"

#ifdef QUORVALEN_HAVE_GTK_SHELL
#include "shell/gtk/gtk_shell.hpp"
#endif

int main(int argc, char** argv) {
#ifdef QUORVALEN_HAVE_GTK_SHELL
    quorvalen::gtk::GtkShellBuilder builder(argc, argv);
    return quorvalen::run(builder, quorvalen::build_app_config);
#else
    (void)argc;
    (void)argv;
    std::fputs("quorvalen: this build has no window shell; there is nothing to show.\n", stderr);
    return 1;
#endif
}
