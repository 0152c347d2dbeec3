#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvalen {

using FormPair = std::pair<std::string, std::string>;

// application/x-www-form-urlencoded parsing: pieces split at "&" (empty ones skipped), name and
// value split at the first "=", "+" read as a space, percent-decoded, then decoded as UTF-8 with
// U+FFFD for invalid sequences.
std::vector<FormPair> parse_form_urlencoded(std::string_view input);

// The matching serializer: "name=value" pairs joined by "&", with a space written as "+" and
// every byte but ASCII alphanumerics and * - . _ percent-encoded.
std::string serialize_form_urlencoded(const std::vector<FormPair>& pairs);

}  // namespace quorvalen
