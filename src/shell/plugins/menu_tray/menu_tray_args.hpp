#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ipc/command_args.hpp"
#include "shell/plugins/menu_tray/page_menus.hpp"

namespace quorvalen {

// Reads the members of an options object the way CommandArgs reads arguments; failures name the
// command and the key `options`.
class OptionsReader {
public:
    // `options` may be absent or null: every member is then absent.
    OptionsReader(const CommandArgs& args, const Json* options) : args_(args), options_(options) {}

    bool has(std::string_view key) const;
    Result<std::optional<std::string>> text(std::string_view key, std::size_t max_bytes) const;
    Result<std::optional<bool>> boolean(std::string_view key) const;
    // The member itself when present and not null.
    const Json* member(std::string_view key) const;
    std::string invalid(std::string_view cause) const { return args_.invalid("options", cause); }

private:
    const CommandArgs& args_;
    const Json* options_;
};

// The options object of a command, or null when it is absent or null; anything else fails.
Result<const Json*> options_argument(const CommandArgs& args);

// `handler`: the event a page listens to for what happens to the resource; absent or null: none.
Result<PageHandler> handler_argument(const CommandArgs& args, const Invocation& invocation);

// An image resource id of the window's page, or null for none.
Result<std::shared_ptr<const RgbaImage>> icon_value(Shell& app, std::string_view window, const Json& value,
                                                    const std::string& invalid_prefix);

// `[rid, kind]`, as pages name a menu or menu item.
Result<std::pair<std::uint32_t, MenuKind>> menu_reference(const Json& value);

// Refuses text above the bound.
Status check_text_size(std::string_view what, std::string_view text, std::size_t max_bytes);

}  // namespace quorvalen
