#include "app/failed_load_page.hpp"

#include "app/main_window.hpp"
#include "shell/ipc/page_origin.hpp"
#include "support/form_urlencoded.hpp"
#include "support/url.hpp"

namespace quorvalen {

std::optional<std::string> failed_load_page_url(const PageLoad& load) {
    if (load.phase != PageLoadPhase::Failed || load.cancelled) return std::nullopt;
    const auto url = parse_url(load.url);
    if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
    return std::string(kAppOrigin) + std::string(kFailedLoadPagePath) + "?" +
           serialize_form_urlencoded({{"url", url->href()}, {"reason", load.failure}});
}

void show_failed_load_page(Shell& app, const PageLoad& load) {
    const auto page = failed_load_page_url(load);
    if (!page) return;
    if (const auto window = app.window(kMainWindowLabel)) (void)window->navigate(*page);
}

}  // namespace quorvalen
