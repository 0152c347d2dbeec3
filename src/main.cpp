#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"
#include "app/uncaught_exception.hpp"
#include "config/app_config.hpp"

#ifdef QUORVALEN_HAVE_GTK_SHELL
#include "shell/gtk/gtk_shell.hpp"
#endif

int main(int argc, char** argv) {
    quorvalen::end_with_fatal_status_on_uncaught_exception();
#ifdef QUORVALEN_HAVE_GTK_SHELL
    quorvalen::gtk::GtkShellBuilder builder(argc, argv);
    const int code = quorvalen::run(builder, quorvalen::build_app_config);
    // The exit sequence has joined every worker, but the detached post-update foreground thread may
    // still hold the application for a moment; end the process without tearing the shell down.
    std::fflush(nullptr);
    std::exit(code);
#else
    (void)argc;
    (void)argv;
    std::fputs("quorvalen: this build has no window shell; there is nothing to show.\n", stderr);
    return 1;
#endif
}
