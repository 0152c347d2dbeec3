#include "shell/gtk/page_event_delivery.hpp"

#include "shell/plugins/core/page_api_script.hpp"

namespace quorvalen::gtk {

void deliver_page_event(WebKitWebView* view, const std::string& event, const std::string& payload_json,
                        GAsyncReadyCallback done, gpointer data) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // The engine reads the arguments without taking them over, floating or not: left floating,
    // every delivered payload would stay in memory for good.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    const auto body = page_event_delivery_script();
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), arguments,
                                                   nullptr, nullptr, nullptr, done, data);
    g_variant_unref(arguments);
}

}  // namespace quorvalen::gtk
