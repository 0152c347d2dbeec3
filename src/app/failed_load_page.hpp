#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "shell/window_event.hpp"

namespace quorvalen {

// The program's own page for a remote page that could not be loaded (embedded beside the start
// page, with the same grants): it names the failed address's host and the engine's reason and
// offers to load the address again or to go back to the start page.
inline constexpr std::string_view kFailedLoadPagePath = "/load-failed.html";

// Where window main goes when a load failed: the failed-load page for a remote (http or https)
// address, with that address and the reason in its query; nothing for a cancelled load (another
// navigation took its place) or for the program's own pages.
std::optional<std::string> failed_load_page_url(const PageLoad& load);

// Shows the failed-load page in window main when failed_load_page_url names one.
void show_failed_load_page(Shell& app, const PageLoad& load);

}  // namespace quorvalen
