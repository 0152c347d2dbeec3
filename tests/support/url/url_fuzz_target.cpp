// Fuzz entry point for the URL parser. Besides not crashing, a parsed URL must serialise to a
// text that parses back to the same serialisation, and its parts must rebuild that text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvalen;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = parse_url(input);
    if (!url) return 0;
    const std::string href = url->href();
    const auto again = parse_url(href);
    if (!again || again->href() != href) std::abort();
    if (!href.starts_with(url->protocol())) std::abort();
    if (url->host && !url->has_opaque_path && href.find(url->host_and_port()) == std::string::npos) std::abort();
    if (!href.ends_with(url->path + (url->query ? "?" + *url->query : "") + (url->fragment ? "#" + *url->fragment : ""))) {
        std::abort();
    }
    (void)url->origin();
    return 0;
}
