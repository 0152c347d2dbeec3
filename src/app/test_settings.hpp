#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_request.hpp"
#include "shell/plugins/updater/updater_plugin.hpp"
#include "shell/test_hook_settings.hpp"
#include "support/result.hpp"

namespace quorvalen {

// The test settings file of a build with test hooks: every change the end-to-end tests make to
// the program, so that its requests reach loopback servers only. The file is one JSON object:
//   connectTo            {host: port}  the program's own HTTPS requests to these hosts go to 127.0.0.1:port
//   caFile               PEM file      the program's own HTTPS requests verify servers against it
//   webViewProxy         text          "http://127.0.0.1:PORT" or "http://[::1]:PORT" for the web views
//   webViewCertificates  {host: PEM}   server certificates the web views accept for these hosts
//   pageScript           text          runs at document end in every top-level page
//   updater              {publicKey}   the key update packages are checked with
// Every member is optional; any other member is refused.
struct TestSettings {
    TestHookSettings web_views;
    std::filesystem::path ca_file;
    std::map<std::string, std::uint16_t> connect_to;
    std::optional<std::string> updater_public_key;
};

// The file's text checked against the schema above; the error says which member is wrong.
Result<TestSettings> parse_test_settings(std::string_view text);

// Reads the file the environment names, in builds with test hooks only; nothing without the
// variable and in every other build.
Result<std::optional<TestSettings>> read_test_settings();

// The program's own HTTPS requests (route probe, publisher, catalog worker, updater) go to the
// listed hosts on loopback and trust the test CA; certificates stay checked.
void apply_test_settings(const TestSettings& test, HttpClientSettings& settings);
void apply_test_settings(const TestSettings& test, UpdaterSettings& settings);

}  // namespace quorvalen
