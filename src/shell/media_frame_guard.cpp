#include "shell/media_frame_guard.hpp"

namespace quorvalen {

std::string_view media_frame_guard_script() {
    // The last ancestor origin is the top-level page's; opaque frames ("null") never match it.
    return R"JS((() => {
  const ancestors = self.location.ancestorOrigins;
  if (!ancestors || ancestors.length === 0 || self.origin === ancestors[ancestors.length - 1]) return;
  if (!self.MediaDevices) return;
  const refuse = () => Promise.reject(new DOMException(
      "Only the page itself may use the microphone and camera.", "NotAllowedError"));
  Object.defineProperty(self.MediaDevices.prototype, "getUserMedia",
                        {value: refuse, writable: false, configurable: false});
})();)JS";
}

}  // namespace quorvalen
