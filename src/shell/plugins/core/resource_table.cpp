/*
 * Keeps one table of native objects for the application and lets a page close an entry by its
 * `rid`. The command checks the argument, has the table close the entry for the calling window,
 * and answers from what the table returns.
 */
#include "shell/plugins/core/resource_table.hpp"

#include "shell/plugins/core/core_texts.hpp"

namespace quorvalen {

std::shared_ptr<ResourceTable> resource_table(Shell& app) {
    app.states().manage(std::make_shared<ResourceTable>());
    return app.state<ResourceTable>();
}

ShellPlugin resources_plugin() {
    return ShellPlugin{"resources", [](Shell& app, std::string_view command, Invocation& invocation) {
                           if (command != "close") return false;
                           const auto* args = std::get_if<Json>(&invocation.payload);
                           std::optional<std::uint32_t> rid;
                           if (args != nullptr && args->is_object() && args->contains("rid")) rid = json_u32((*args)["rid"]);
                           // Past a bad argument there are three outcomes: no answer means an
                           // unknown id or another window's, an error means the resource was let
                           // go of but closing came too late, and otherwise the page gets null.
                           if (!rid) {
                               invocation.responder->reject(
                                   "invalid args `rid` for command `close`: expected an unsigned 32-bit integer");
                           } else if (const auto answer = resource_table(app)->close_for(*rid, invocation.caller.window_label);
                                      !answer) {
                               invocation.responder->reject(invalid_resource_text(*rid));
                           } else if (!*answer) {
                               invocation.responder->reject(answer->error());
                           } else {
                               invocation.responder->resolve(nullptr);
                           }
                           return true;
                       }};
}

}  // namespace quorvalen
