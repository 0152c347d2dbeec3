#include "shell/gtk/page_event_delivery.hpp"

#include <cassert>
#include <utility>

#include "shell/plugins/core/page_api_script.hpp"

namespace quorvalen::gtk {
namespace {

// A string variant over the text's own bytes: a std::string keeps a NUL after its last character,
// which is how a serialised "s" ends, so the bytes are the text with that NUL, owned by the bytes
// object. Marked trusted, the variant is neither checked nor copied when the engine reads it.
GVariant* string_variant_taking(std::string text) {
    assert(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size() + 1,
                                               [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return value;
}

}  // namespace

PageEventArguments::PageEventArguments(std::string_view event, std::string payload_json) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "event", string_variant_taking(std::string(event)));
    g_variant_builder_add(&builder, "{sv}", "payload", string_variant_taking(std::move(payload_json)));
    // The engine reads the arguments without taking them over, floating or not: owned here, and
    // freed with the last copy.
    arguments_ = g_variant_ref_sink(g_variant_builder_end(&builder));
    // The engine walks the dictionary with g_variant_iter_loop, which lays a variant out in one
    // piece first: done here, where it costs the UI thread nothing (the text is copied into that
    // piece once, and its own bytes let go of).
    (void)g_variant_get_data(arguments_);
}

PageEventArguments::PageEventArguments(const PageEventArguments& other) : arguments_(g_variant_ref(other.arguments_)) {}

PageEventArguments& PageEventArguments::operator=(const PageEventArguments& other) {
    GVariant* kept = g_variant_ref(other.arguments_);
    g_variant_unref(arguments_);
    arguments_ = kept;
    return *this;
}

PageEventArguments::~PageEventArguments() { g_variant_unref(arguments_); }

void deliver_page_event(WebKitWebView* view, const PageEventArguments& arguments, GAsyncReadyCallback done,
                        gpointer data) {
    const auto body = page_event_delivery_script();
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                   arguments.get(), nullptr, nullptr, nullptr, done, data);
}

}  // namespace quorvalen::gtk
