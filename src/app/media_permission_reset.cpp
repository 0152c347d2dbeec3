#include "app/media_permission_reset.hpp"

#include "app/main_window.hpp"
#include "config/deployment_settings.hpp"

namespace quorvalen {

std::array<std::string, 3> trusted_web_app_origins() {
    return {"https://" + std::string(deployment::host_main_app),
            "https://" + std::string(deployment::host_main_app_regional),
            "https://" + std::string(deployment::host_regional_app)};
}

Result<std::vector<std::string>> reset_webview_media_permissions(Shell& app) {
    if (!app.window(kMainWindowLabel)) return fail(std::string(kMainWebViewMissingText));
    std::vector<std::string> reset;
    for (const auto& origin : trusted_web_app_origins()) {
        for (const auto& [kind, word] : {std::pair{MediaKind::Microphone, ": microphone"},
                                         std::pair{MediaKind::Camera, ": camera"}}) {
            if (auto kept = app.media_permissions().set(origin, kind, PermissionState::Default); !kept) {
                return fail(kept.error());
            }
            reset.push_back(origin + word);
        }
    }
    return reset;
}

}  // namespace quorvalen
