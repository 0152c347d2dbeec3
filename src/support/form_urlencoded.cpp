/*
 * Converts between form-encoded text and ordered name/value pairs. Parsing cuts the raw input at
 * its separators first and decodes each part afterwards, so an escaped "&" or "=" stays inside its
 * name or value. Order and duplicate names are kept both ways.
 */
#include "support/form_urlencoded.hpp"

#include "support/percent_encoding.hpp"
#include "support/unicode.hpp"

namespace quorvalen {
namespace {

std::string decode_form_component(std::string_view bytes) {
    std::string plus_as_space(bytes);
    // Must precede percent-decoding: "%2B" then still yields a literal "+", while a bare "+"
    // becomes a space.
    for (char& c : plus_as_space) {
        if (c == '+') c = ' ';
    }
    return decode_utf8_lossy(percent_decode(plus_as_space));
}

void append_form_component(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == ' ') {
            out.push_back('+');
        } else {
            append_percent_encoded(out, std::string_view(&c, 1), PercentEncodeSet::FormUrlencoded);
        }
    }
}

}  // namespace

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
    std::vector<FormPair> pairs;
    std::size_t start = 0;
    // An empty input or a trailing "&" gives one last empty piece, which is skipped; start then
    // passes the size and ends the loop.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view piece = input.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            // Without "=", npos makes the whole piece the name; "a=b=c" gives "a" and "b=c".
            const std::string_view name = piece.substr(0, equals);
            const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            pairs.emplace_back(decode_form_component(name), decode_form_component(value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string serialize_form_urlencoded(const std::vector<FormPair>& pairs) {
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [name, value] = pairs[i];
        if (i != 0) out.push_back('&');
        append_form_component(out, name);
        out.push_back('=');
        append_form_component(out, value);
    }
    return out;
}

}  // namespace quorvalen
