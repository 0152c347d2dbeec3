// The idle time of a virtual display grows while nobody touches it and falls back with input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include "platform/x11_user_idle.hpp"
#include "virtual_display.hpp"
#include "x11_windows.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

// Points DISPLAY elsewhere for the test's lifetime.
class DisplayVariable {
public:
    explicit DisplayVariable(const std::string& value) {
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        ::setenv("DISPLAY", value.c_str(), 1);
    }
    ~DisplayVariable() {
        if (old_) {
            ::setenv("DISPLAY", old_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }

private:
    std::optional<std::string> old_;
};

TEST(UserIdle, GrowsWithoutInputAndFallsWithIt) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    DisplayVariable variable(display.name());
    X11UserIdle idle;

    const auto first = idle.sample();
    ASSERT_TRUE(first) << first.error();
    std::uint64_t latest = first->idle_ms;
    ASSERT_TRUE(eventually(
        [&] {
            const auto sample = idle.sample();
            if (sample) latest = sample->idle_ms;
            return latest >= 600;
        },
        30s));

    const std::string move = "DISPLAY=" + display.name() + " xdotool mousemove 40 40 mousemove 80 80";
    ASSERT_EQ(std::system(move.c_str()), 0);
    const auto after = idle.sample();
    ASSERT_TRUE(after);
    EXPECT_LT(after->idle_ms, 600U);
    EXPECT_GT(after->sampled_at_ms, first->sampled_at_ms);
}

TEST(UserIdle, WithoutADisplayItFails) {
    DisplayVariable variable(":");
    X11UserIdle idle;
    EXPECT_FALSE(idle.sample());
}

}  // namespace
}  // namespace quorvalen::e2e
