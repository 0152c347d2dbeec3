#include "native_media_cache/media_hosts.hpp"

#include "config/deployment_settings.hpp"

namespace quorvalen {

MediaHosts built_in_media_hosts() {
    MediaHosts hosts{std::string(deployment::media_download_host), {}};
    for (const auto host : deployment::media_allowed_hosts) hosts.allowed_hosts.emplace_back(host);
    return hosts;
}

}  // namespace quorvalen
