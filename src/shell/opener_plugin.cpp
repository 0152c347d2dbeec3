#include "shell/opener_plugin.hpp"


namespace quorvalen {
namespace {

std::string invalid_argument(std::string_view key, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `open_url`: " + std::string(cause);
}

}  // namespace

ShellPlugin opener_plugin(OpenerServices services) {
    return ShellPlugin{"opener", [services](Shell& app, std::string_view command, Invocation& invocation) {
                           if (command != "open_url") return false;
                           auto& responder = *invocation.responder;
                           const auto* args = std::get_if<Json>(&invocation.payload);
                           if (args == nullptr || !args->is_object() || !args->contains("url")) {
                               return responder.reject(invalid_argument("url", "command open_url missing required key url")),
                                      true;
                           }
                           const Json& url = (*args)["url"];
                           if (!url.is_string()) return responder.reject(invalid_argument("url", "expected a string")), true;
                           if (const auto with = args->find("with"); with != args->end() && !with->is_null()) {
                               return responder.reject("Opening a URL with a chosen program is not supported."), true;
                           }
                           const auto text = url.get<std::string>();
                           if (auto allowed = services.check_url(app, text); !allowed) {
                               return responder.reject(allowed.error()), true;
                           }
                           const auto opened = services.open_with_default(text);
                           if (!opened) return responder.reject(opened.error()), true;
                           responder.resolve(nullptr);
                           return true;
                       }};
}

}  // namespace quorvalen
