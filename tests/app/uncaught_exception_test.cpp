#include "app/uncaught_exception.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quorvalen {
namespace {

// Nothing catches an exception that leaves a thread's function, as nothing catches one leaving run.
void throw_on_a_thread(void (*thrower)()) { std::thread(thrower).join(); }

TEST(UncaughtException, EndsTheProcessWithTheFatalStatusNotAnAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        void (*thrower)();
        const char* line;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("the configuration broke"); }, "quorvalen: fatal error: the configuration broke"},
        {[] { throw 7; }, "quorvalen: fatal error: an unknown exception escaped"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                end_with_fatal_status_on_uncaught_exception();
                throw_on_a_thread(c.thrower);
            },
            ::testing::ExitedWithCode(101), c.line);
    }
}

}  // namespace
}  // namespace quorvalen
