#include "shell/gtk/page_event_delivery.hpp"

#include <cassert>
#include <utility>

#include "shell/plugins/core/page_api_script.hpp"
#include "support/unicode.hpp"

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

// The engine walks the dictionary with g_variant_iter_loop, which lays a variant out in one piece
// first: done here, where it costs the UI thread nothing (the text is copied into that piece once,
// and its own bytes let go of). The engine reads the arguments without taking them over, floating
// or not: owned here, and freed with the last copy.
GVariant* laid_out(GVariantBuilder& builder) {
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    (void)g_variant_get_data(arguments);
    return arguments;
}

}  // namespace

PageEventArguments::PageEventArguments(std::string_view event, std::string payload_json) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "event", string_variant_taking(std::string(event)));
    g_variant_builder_add(&builder, "{sv}", "payload", string_variant_taking(std::move(payload_json)));
    arguments_ = laid_out(builder);
}

PageEventArguments::PageEventArguments(std::string_view event, std::string payload_piece, int index, int count)
    : piece_(true) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "event", string_variant_taking(std::string(event)));
    g_variant_builder_add(&builder, "{sv}", "payload", string_variant_taking(std::move(payload_piece)));
    g_variant_builder_add(&builder, "{sv}", "piece", g_variant_new_int32(index));
    g_variant_builder_add(&builder, "{sv}", "pieces", g_variant_new_int32(count));
    arguments_ = laid_out(builder);
}

PageEventArguments::PageEventArguments(const PageEventArguments& other)
    : arguments_(g_variant_ref(other.arguments_)), piece_(other.piece_) {}

PageEventArguments& PageEventArguments::operator=(const PageEventArguments& other) {
    GVariant* kept = g_variant_ref(other.arguments_);
    g_variant_unref(arguments_);
    arguments_ = kept;
    piece_ = other.piece_;
    return *this;
}

PageEventArguments::~PageEventArguments() { g_variant_unref(arguments_); }

std::vector<PageEventArguments> page_event_pieces(std::string_view event, std::string payload_json,
                                                  std::size_t piece_bytes) {
    std::vector<PageEventArguments> arguments;
    // utf8_pieces cuts nothing below a character's longest form: such a bound hands the text whole.
    if (payload_json.size() <= piece_bytes || piece_bytes < 4) {
        arguments.emplace_back(event, std::move(payload_json));
        return arguments;
    }
    const auto pieces = utf8_pieces(payload_json, piece_bytes);
    const int count = static_cast<int>(pieces.size());
    arguments.reserve(pieces.size());
    for (int index = 0; index < count; ++index) arguments.emplace_back(event, std::string(pieces[index]), index, count);
    return arguments;
}

void deliver_page_event(WebKitWebView* view, const PageEventArguments& arguments, GAsyncReadyCallback done,
                        gpointer data) {
    const auto body = arguments.is_piece() ? page_event_piece_script() : page_event_delivery_script();
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                   arguments.get(), nullptr, nullptr, nullptr, done, data);
}

}  // namespace quorvalen::gtk
