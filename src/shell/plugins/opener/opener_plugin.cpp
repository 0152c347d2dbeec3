/*
 * Opens URLs and reveals files for pages, through the functions in `OpenerServices`. Both commands
 * check everything the page gave before they call a service, and the service's callback then
 * settles the page's promise. A path may be revealed only when `revealable_path` finds it beneath
 * one of the page folders.
 */
#include "shell/plugins/opener/opener_plugin.hpp"

#include <memory>

#include "shell/ipc/command_args.hpp"
#include "shell/plugins/opener/opener_texts.hpp"
#include "shell/plugins/path/page_folders.hpp"
#include "shell/plugins/path/posix_path.hpp"
#include "support/beneath_file.hpp"

namespace quorvalen {
namespace {

std::string invalid_argument(std::string_view key, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `open_url`: " + std::string(cause);
}

bool open_url(Shell& app, const OpenerServices& services, Invocation& invocation) {
    auto& responder = *invocation.responder;
    const auto* args = std::get_if<Json>(&invocation.payload);
    // A null `url` counts as present here and is then refused as not being a string.
    if (args == nullptr || !args->is_object() || !args->contains("url")) {
        return responder.reject(invalid_argument("url", "command open_url missing required key url")), true;
    }
    const Json& url = (*args)["url"];
    if (!url.is_string()) return responder.reject(invalid_argument("url", "expected a string")), true;
    // Refused rather than ignored, as otherwise the link would open in a program the page did not
    // ask for. Null is the same as absent.
    if (const auto with = args->find("with"); with != args->end() && !with->is_null()) {
        return responder.reject("Opening a URL with a chosen program is not supported."), true;
    }
    const auto text = url.get<std::string>();
    if (auto allowed = services.check_url(app, text); !allowed) {
        return responder.reject(allowed.error()), true;
    }
    // The string opened is the very one that was checked. The callback holds a share of the
    // responder, so it can answer after this function has returned.
    services.open_with_default(text, [responder = invocation.responder](Status opened) {
        if (opened) {
            responder->resolve(nullptr);
        } else {
            responder->reject(opened.error());
        }
    });
    return true;
}

// The page API sends a list; a single `path` is taken as well.
Result<std::vector<std::string>> paths_to_reveal(const CommandArgs& args) {
    auto single = args.optional_text("path");
    if (!single) return fail(single.error());
    if (*single) {
        // `member` fails when `paths` is absent, and that is the good case here; a null list is
        // let through too.
        if (auto list = args.member("paths"); list && !(*list)->is_null()) {
            return fail(args.invalid("paths", "give either `path` or `paths`, not both"));
        }
        return std::vector<std::string>{**single};
    }
    return args.text_list("paths", kMaxRevealPaths, reveal_paths_text(kMaxRevealPaths));
}

bool reveal_item_in_dir(Shell& app, const OpenerServices& services, Invocation& invocation) {
    const CommandArgs args(invocation, "reveal_item_in_dir");
    auto wanted = paths_to_reveal(args);
    if (!wanted) return invocation.responder->reject(wanted.error()), true;
    if (wanted->empty()) return invocation.responder->reject(std::string(kNothingToRevealText)), true;
    std::vector<std::string> checked;
    // The first path that fails rejects the call, so nothing is revealed unless all of them pass.
    for (const auto& path : *wanted) {
        auto item = revealable_path(app.paths(), path);
        if (!item) return invocation.responder->reject(item.error()), true;
        checked.push_back(std::move(*item));
    }
    services.reveal(std::move(checked), [responder = invocation.responder](Status shown) {
        if (shown) {
            responder->resolve(nullptr);
        } else {
            responder->reject(shown.error());
        }
    });
    return true;
}

}  // namespace

Result<std::string> revealable_path(const PathService& paths, std::string_view path) {
    std::optional<std::string> other_error;
    // More than one page folder may hold the path, so a failure in one does not settle the matter:
    // the next is tried, and the first in which the item is found decides.
    for (const auto& place : page_folders_holding(paths, path)) {
        const auto found = find_beneath(place.folder, place.relative);
        if (!found) {
            // An escape from the folder is not remembered, so it ends in the same "outside" text
            // as a path that no folder holds. Of the other errors the last one is kept.
            if (!found.error().escapes) other_error = found.error().text;
            continue;
        }
        // Without a trailing slash a folder is shown in its parent, as a file is.
        auto item = normalize_path(path);
        while (item.size() > 1 && item.ends_with('/')) item.pop_back();
        // The result is the page's path in normalized form, not the part relative to the folder.
        // `/home/docs/` comes back as `/home/docs`, while the size test above keeps a lone `/`
        // whole.
        return item;
    }
    // A lookup error inside an allowed folder tells the page more than the general refusal, so it
    // goes first.
    if (other_error) return fail(cannot_reveal_text(path, *other_error));
    return fail(reveal_outside_folders_text(path));
}

ShellPlugin opener_plugin(OpenerServices services) {
    // The handler keeps its own copy of the services, and both commands borrow it by reference.
    return ShellPlugin{"opener", [services](Shell& app, std::string_view command, Invocation& invocation) {
                           if (command == "open_url") return open_url(app, services, invocation);
                           if (command == "reveal_item_in_dir") return reveal_item_in_dir(app, services, invocation);
                           return false;
                       }};
}

}  // namespace quorvalen
