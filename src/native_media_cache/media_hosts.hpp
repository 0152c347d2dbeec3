#pragma once
#include <string>
#include <vector>

namespace quorvalen {

// The service's hosts as the media cache sees them: media addresses are admitted only from
// `allowed_hosts` (whole-name matches), and every canonical URL carries `download_host`.
struct MediaHosts {
    std::string download_host;
    std::vector<std::string> allowed_hosts;
};

// The values this build was configured with.
MediaHosts built_in_media_hosts();

}  // namespace quorvalen
