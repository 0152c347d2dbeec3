#include "app/test_settings.hpp"

#include <algorithm>
#include <cstdlib>

#include "config/deployment_settings.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {
namespace {

std::unexpected<std::string> wrong(std::string_view member, std::string_view must) {
    return fail("test settings: " + std::string(member) + " " + std::string(must));
}

// Only a proxy on this machine's loopback: a mistake in a test must not send its pages elsewhere.
bool is_loopback_proxy(std::string_view url) {
    for (const std::string_view host : {"http://127.0.0.1:", "http://[::1]:"}) {
        if (!url.starts_with(host)) continue;
        const auto port = url.substr(host.size());
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
        const auto number = std::stoul(std::string(port));
        return number > 0 && number <= 65535;
    }
    return false;
}

const std::string* text_member(const Json& object, std::string_view member, Status& status) {
    const auto found = object.find(member);
    if (found == object.end()) return nullptr;
    const auto* text = json_string(*found);
    if (text == nullptr) status = wrong(member, "must be a text");
    return text;
}

}  // namespace

Result<TestSettings> parse_test_settings(std::string_view text) {
    auto json = parse_strict_json(text);
    if (!json || !json->is_object()) return fail("test settings: the file is not a JSON object");
    for (const auto& [member, value] : json->items()) {
        static constexpr std::string_view known[] = {"connectTo", "caFile", "webViewProxy", "webViewCertificates",
                                                     "pageScript", "updater"};
        if (std::find(std::begin(known), std::end(known), member) == std::end(known)) {
            return fail("test settings: unknown member " + member);
        }
    }
    TestSettings settings;
    Status status;
    if (const auto* script = text_member(*json, "pageScript", status)) settings.web_views.page_script = *script;
    if (const auto* proxy = text_member(*json, "webViewProxy", status)) {
        if (!is_loopback_proxy(*proxy)) return wrong("webViewProxy", "must be http://127.0.0.1:PORT or http://[::1]:PORT");
        settings.web_views.web_proxy = *proxy;
    }
    if (const auto* ca = text_member(*json, "caFile", status)) settings.ca_file = *ca;
    if (!status) return fail(status.error());
    if (const auto found = json->find("connectTo"); found != json->end()) {
        if (!found->is_object()) return wrong("connectTo", "must map host names to ports");
        for (const auto& [host, port] : found->items()) {
            const auto number = json_u64(port);
            if (!number || *number == 0 || *number > 65535) return wrong("connectTo", "must map host names to ports");
            settings.connect_to[host] = static_cast<std::uint16_t>(*number);
        }
    }
    if (const auto found = json->find("webViewCertificates"); found != json->end()) {
        if (!found->is_object()) return wrong("webViewCertificates", "must map host names to PEM files");
        for (const auto& [host, file] : found->items()) {
            const auto* path = json_string(file);
            if (path == nullptr) return wrong("webViewCertificates", "must map host names to PEM files");
            settings.web_views.accepted_certificates[host] = *path;
        }
    }
    if (const auto found = json->find("updater"); found != json->end()) {
        if (!found->is_object() || found->size() != 1 || !found->contains("publicKey")) {
            return wrong("updater", "must hold publicKey only");
        }
        const auto* key = text_member(*found, "publicKey", status);
        if (!status) return fail(status.error());
        settings.updater_public_key = *key;
    }
    return settings;
}

Result<std::optional<TestSettings>> read_test_settings() {
    if constexpr (deployment::test_hooks) {
        const char* file = std::getenv(deployment::test_settings_variable.data());
        if (file == nullptr || *file == '\0') return std::optional<TestSettings>();
        auto text = read_whole_file(file);
        if (!text) return fail("test settings: " + text.error());
        auto settings = parse_test_settings(*text);
        if (!settings) return fail(settings.error());
        return std::optional<TestSettings>(std::move(*settings));
    } else {
        return std::optional<TestSettings>();
    }
}

void apply_test_settings(const TestSettings& test, HttpClientSettings& settings) {
    if (!test.ca_file.empty()) settings.ca_file = test.ca_file;
    for (const auto& [host, port] : test.connect_to) settings.loopback_ports[host] = port;
}

void apply_test_settings(const TestSettings& test, UpdaterSettings& settings) {
    if (!test.ca_file.empty()) settings.trust.ca_file = test.ca_file;
    for (const auto& [host, port] : test.connect_to) settings.trust.loopback_ports[host] = port;
    if (test.updater_public_key) settings.public_key = *test.updater_public_key;
}

}  // namespace quorvalen
