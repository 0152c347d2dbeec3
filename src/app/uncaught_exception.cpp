#include "app/uncaught_exception.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/run.hpp"

namespace quorvalen {
namespace {

[[noreturn]] void on_terminate() noexcept {
    const char* what = "the program ended on an internal error";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
            what = "an unknown exception escaped";
        }
    }
    std::fprintf(stderr, "quorvalen: fatal error: %s\n", what);
    std::fflush(nullptr);
    // Other threads may still run: no destructors of statics, no exit handlers.
    std::_Exit(kFatalExitCode);
}

}  // namespace

void end_with_fatal_status_on_uncaught_exception() { std::set_terminate(on_terminate); }

}  // namespace quorvalen
