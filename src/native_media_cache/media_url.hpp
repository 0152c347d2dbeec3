#pragma once
#include <string>
#include <string_view>

#include "native_media_cache/media_hosts.hpp"
#include "support/result.hpp"

namespace quorvalen {

// Rewrites an admitted HTTPS media address into the one URL that names its cache entry: the
// download host, no port, credentials or fragment, the query without its "mt", "token" and
// "icp" pairs and with the rest sorted. Fails with the sentence the page is shown.
Result<std::string> canonical_media_url(std::string_view media_url, const MediaHosts& hosts);

}  // namespace quorvalen
