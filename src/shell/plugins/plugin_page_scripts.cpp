/*
 * Lists the script texts in running order, with the page API first because the plugins' scripts
 * are put in after it.
 */
#include "shell/plugins/plugin_page_scripts.hpp"

#include "shell/plugins/core/page_api_script.hpp"

namespace quorvalen {

std::vector<std::string_view> page_api_scripts() {
    return {page_api_script(),          autostart_page_script(), global_shortcut_page_script(),
            notification_page_script(), opener_page_script(),    process_page_script(),
            updater_page_script(),      window_state_page_script()};
}

}  // namespace quorvalen
