#pragma once
#include <memory>
#include <vector>

#include "shell/plugins/menu_tray/menu_tray_backend.hpp"
#include "shell/shell_builder.hpp"

namespace quorvalen {

// "plugin:menu|<command>" and "plugin:tray|<command>": menus, menu items and tray icons that
// pages make as resources, shown through `backend`. A chosen item sends its id to the event named
// by the `handler` its page gave; a page reaches only the resources its own window made, and
// they end with its page.
std::vector<ShellPlugin> menu_tray_plugins(std::shared_ptr<MenuTrayBackend> backend);

class PageMenus;
ShellPlugin menu_plugin(std::shared_ptr<PageMenus> menus);
ShellPlugin tray_plugin(std::shared_ptr<PageMenus> menus);

}  // namespace quorvalen
