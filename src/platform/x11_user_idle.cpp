/*
 * Asks the X server how long its user has been idle and pairs the answer with a clock reading; the
 * first step that fails ends the sample with an error.
 */
#include "platform/x11_user_idle.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <ctime>
#include <memory>

namespace quorvalen {

Result<IdleSample> X11UserIdle::sample() {
    // A connection of its own per sample: the caller may be any thread, and a sample is rare.
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return fail("no X display could be opened");
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) {
        return fail("the X server has no screen saver extension");
    }
    const std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
    if (!info || !XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) {
        return fail("the X server gave no idle time");
    }
    // Read only after the server's reply, so that the time fits the idle value; CLOCK_BOOTTIME
    // keeps counting while the machine is suspended.
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return fail("the boot-time clock is unavailable");
    IdleSample sample;
    sample.idle_ms = info->idle;
    // Rounded down to whole milliseconds: 12 s and 345,678,901 ns give 12,345.
    sample.sampled_at_ms = static_cast<std::uint64_t>(now.tv_sec) * 1000U + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U;
    return sample;
}

}  // namespace quorvalen
