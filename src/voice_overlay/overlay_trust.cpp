#include "voice_overlay/overlay_trust.hpp"

#include <string>

#include "game_activity/trusted_main_application.hpp"
#include "voice_overlay/overlay_texts.hpp"

namespace quorvalen {

Status require_overlay_control_caller(const Window& caller) {
    const auto url = parse_url(caller.current_url());
    if (!url || !game_activity::is_trusted_main_application(caller.label(), *url)) {
        return fail(std::string(kControlRestricted));
    }
    return {};
}

}  // namespace quorvalen
