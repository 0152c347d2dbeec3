#include "two_monitor_display.hpp"

#include "virtual_display.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <fstream>

namespace quorvalen::e2e {
namespace {

// The server starts on one mode as large as both monitors: the pointer stays confined to the first
// screen layout, and the RandR changes that follow do not widen it.
constexpr const char* kServerConfig = R"(Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "2304x1024" 150.0 2304 2336 2400 2432 1024 1027 1037 1045
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 1024
    Modes "2304x1024"
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
)";

RRMode mode_of_size(const XRRScreenResources& resources, unsigned width, unsigned height) {
    for (int index = 0; index < resources.nmode; ++index) {
        if (resources.modes[index].width == width && resources.modes[index].height == height) {
            return resources.modes[index].id;
        }
    }
    return 0;
}

// The driver reports its outputs disconnected until they show a mode.
std::string set_up_monitors(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return "cannot open " + display_name;
    const ::Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    std::string failure;
    const RRMode left = resources == nullptr ? 0 : mode_of_size(*resources, 1280, 1024);
    const RRMode right = resources == nullptr ? 0 : mode_of_size(*resources, 1024, 768);
    if (resources == nullptr || resources->noutput < 2 || resources->ncrtc < 2 || left == 0 || right == 0) {
        failure = "the dummy driver offers no second output";
    } else {
        XRRAddOutputMode(display, resources->outputs[1], right);
        // The screen first: it must hold every monitor, and the first mode always fits the virtual size.
        XRRSetScreenSize(display, root, 2304, 1024, 610, 271);
        const bool shown =
            XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, left, RR_Rotate_0,
                             &resources->outputs[0], 1) == 0;
        const bool second =
            XRRSetCrtcConfig(display, resources, resources->crtcs[1], CurrentTime, 1280, 0, right, RR_Rotate_0,
                             &resources->outputs[1], 1) == 0;
        XRRSetOutputPrimary(display, root, resources->outputs[1]);
        if (!shown || !second) failure = "the monitors could not be set up";
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    // A fresh probe makes the driver report the second output connected.
    if (XRRScreenResources* probed = XRRGetScreenResources(display, root)) XRRFreeScreenResources(probed);
    XSync(display, False);
    XCloseDisplay(display);
    return failure;
}

}  // namespace

TwoMonitorDisplay::TwoMonitorDisplay() {
    using namespace std::chrono_literals;
    const auto config = folder_.path() / "xorg.conf";
    std::ofstream(config) << kServerConfig;
    std::filesystem::create_directories(folder_.path() / "conf.d");
    ChildProcess::Options server_options;
    server_options.report_fd = 3;
    server_options.stderr_file = (folder_.path() / "server-stderr.txt").string();
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/lib/xorg/Xorg", "-displayfd", "3", "-config", config.string(), "-configdir",
                                 (folder_.path() / "conf.d").string(), "-logfile",
                                 (folder_.path() / "server.log").string(), "-nolisten", "tcp", "-noreset",
                                 "-novtswitch", "-sharevts"},
        server_options);
    const auto number = server_->read_report_line(std::chrono::steady_clock::now() + 30s);
    if (!number || number->empty()) {
        failure_ = "Xorg with the dummy driver did not start (is xserver-xorg-video-dummy installed?)";
        return;
    }
    name_ = ":" + *number;
    failure_ = set_up_monitors(name_);
    if (!failure_.empty()) return;

    session_bus_ = start_session_bus(name_);
    if (!session_bus_) {
        failure_ = "the session bus did not start";
        return;
    }
    window_manager_ = start_window_manager(name_);
}

}  // namespace quorvalen::e2e

namespace quorvalen::e2e {

bool TwoMonitorDisplay::move_pointer(int x, int y) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) return false;
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace quorvalen::e2e
