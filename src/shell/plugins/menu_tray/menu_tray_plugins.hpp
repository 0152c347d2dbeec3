#pragma once
#include <memory>
#include <vector>

#include "shell/plugins/menu_tray/tray_menu_backend.hpp"
#include "shell/shell_builder.hpp"

namespace quorvalen {

// "plugin:menu|<command>" and "plugin:tray|<command>": menus, menu items and tray icons that
// pages make as resources, shown through `backend`. A chosen item sends its id to the event named
// by the `handler` its page gave; a page reaches only the resources its own window made, and
// they end with its page.
std::vector<ShellPlugin> tray_menu_plugins(std::shared_ptr<TrayMenuBackend> backend);

class PageMenus;
ShellPlugin menu_plugin(std::shared_ptr<PageMenus> menus);
ShellPlugin tray_plugin(std::shared_ptr<PageMenus> menus);

}  // namespace quorvalen
