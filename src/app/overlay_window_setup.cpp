#include "app/overlay_window_setup.hpp"

#include <utility>

#include "platform/x11_overlay_desktop.hpp"
#include "voice_overlay/overlay_events_thread.hpp"
#include "voice_overlay/overlay_placement.hpp"
#include "voice_overlay/overlay_window.hpp"
#include "voice_overlay/request_filter/request_filter_bytes.hpp"
#include "voice_overlay/running_game_lookup.hpp"

namespace quorvalen {

OverlayWindowCreator program_overlay_window_creator(std::shared_ptr<ShellOverlayPort> port,
                                                    std::string main_browser_arguments) {
    return [port = std::move(port), arguments = std::move(main_browser_arguments)](
               const std::shared_ptr<OverlayNativeState>& native) -> Result<std::thread> {
        OverlayWindowParts parts;
        parts.backend = port->window_ops().backend();
        parts.main_browser_arguments = arguments;
        parts.request_filter = overlay_request_filter_bytes();
        parts.on_page_load = [port](const std::weak_ptr<OverlayNativeState>& record, const PageLoad& load) {
            on_overlay_page_load(record, port->window_ops(),
                                 load.phase == PageLoadPhase::Started ? PageLoadEvent::Started : PageLoadEvent::Finished);
        };
        parts.attach_surface = [port, record = std::weak_ptr<OverlayNativeState>(native)](
                                   std::shared_ptr<OverlaySurface> surface) {
            port->window_ops().attach(std::move(surface), record);
        };
        parts.events_body = [](const std::shared_ptr<OverlayNativeState>& state, std::promise<bool> started) {
            run_overlay_window_events(OverlayEventsStart{state, x11_overlay_desktop_connector(),
                                                         program_running_game_finder(state->app), std::move(started)});
        };
        return create_voice_overlay_window(native, parts);
    };
}

}  // namespace quorvalen
