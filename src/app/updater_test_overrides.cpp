#include "app/updater_test_overrides.hpp"

#include <cstdlib>

#include "config/deployment_settings.hpp"
#include "support/files.hpp"

namespace quorvalen {

Status apply_updater_test_overrides(UpdaterSettings& settings) {
    if constexpr (deployment::test_hooks) {
        const char* file = std::getenv("QUORVALEN_TEST_SETTINGS");
        if (file == nullptr || *file == '\0') return {};
        auto text = read_whole_file(file);
        if (!text) return fail("QUORVALEN_TEST_SETTINGS: " + text.error());
        auto json = parse_strict_json(*text);
        if (!json || !json->is_object()) return fail("QUORVALEN_TEST_SETTINGS is not a JSON object");
        const auto updater = json->find("updater");
        if (updater == json->end()) return {};
        const std::string bad = "QUORVALEN_TEST_SETTINGS: updater needs caFile and publicKey strings and loopbackPorts";
        if (!updater->is_object()) return fail(bad);
        if (const auto ca = updater->find("caFile"); ca != updater->end()) {
            const auto* path = json_string(*ca);
            if (path == nullptr) return fail(bad);
            settings.trust.ca_file = *path;
        }
        if (const auto key = updater->find("publicKey"); key != updater->end()) {
            const auto* value = json_string(*key);
            if (value == nullptr) return fail(bad);
            settings.public_key = *value;
        }
        if (const auto ports = updater->find("loopbackPorts"); ports != updater->end()) {
            if (!ports->is_object()) return fail(bad);
            for (const auto& [host, port] : ports->items()) {
                const auto number = json_u64(port);
                if (!number || *number == 0 || *number > 65535) return fail(bad);
                settings.trust.loopback_ports[host] = static_cast<std::uint16_t>(*number);
            }
        }
    } else {
        (void)settings;
    }
    return {};
}

}  // namespace quorvalen
