// The one test settings file of test builds: what it may hold, and how its hosts reach the
// program's own requests.
#include "app/test_settings.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

TEST(TestSettings, AFullFileFillsEveryPart) {
    const auto settings = parse_test_settings(R"({
        "connectTo": {"app.quorvalen-regional.example": 4431, "download.quorvalen-regional.example": 4432},
        "caFile": "/tmp/ca.pem",
        "webViewProxy": "http://127.0.0.1:8080",
        "webViewCertificates": {"app.quorvalen-regional.example": "/tmp/app.pem"},
        "pageScript": "window.x = 1",
        "updater": {"publicKey": "RWQ"}})");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->connect_to.size(), 2u);
    EXPECT_EQ(settings->connect_to.at("download.quorvalen-regional.example"), 4432);
    EXPECT_EQ(settings->ca_file, "/tmp/ca.pem");
    EXPECT_EQ(settings->web_views.web_proxy, "http://127.0.0.1:8080");
    EXPECT_EQ(settings->web_views.accepted_certificates.at("app.quorvalen-regional.example"), "/tmp/app.pem");
    EXPECT_EQ(settings->web_views.page_script, "window.x = 1");
    EXPECT_EQ(settings->updater_public_key, "RWQ");
}

TEST(TestSettings, AnEmptyObjectChangesNothing) {
    const auto settings = parse_test_settings("{}");
    ASSERT_TRUE(settings);
    HttpClientSettings http = deployment_http_settings();
    const auto before = http.iran_host;
    apply_test_settings(*settings, http);
    EXPECT_TRUE(http.ca_file.empty());
    EXPECT_TRUE(http.loopback_ports.empty());
    EXPECT_EQ(http.iran_host, before);
    UpdaterSettings updater;
    updater.public_key = "configured";
    apply_test_settings(*settings, updater);
    EXPECT_EQ(updater.public_key, "configured");
    EXPECT_TRUE(updater.trust.loopback_ports.empty());
}

TEST(TestSettings, AProxyOrTargetOffLoopbackAndAnyUnknownOrMistypedMemberAreRefused) {
    const char* const refused[] = {
        R"({"webViewProxy": "http://10.0.0.1:8080"})",
        R"({"webViewProxy": "http://localhost:8080"})",
        R"({"webViewProxy": "http://127.0.0.1.example.com:80"})",
        R"({"webViewProxy": "http://127.0.0.1:"})",
        R"({"webViewProxy": "http://127.0.0.1:70000"})",
        R"({"webViewProxy": "https://127.0.0.1:8080"})",
        R"({"connectTo": {"a.example": "10.0.0.1:443"}})",
        R"({"connectTo": {"a.example": 0}})",
        R"({"connectTo": {"a.example": 65536}})",
        R"({"connectTo": ["a.example"]})",
        R"({"caFile": 3})",
        R"({"pageScript": null})",
        R"({"webViewCertificates": {"a.example": 1}})",
        R"({"webViewCertificate": {"file": "/tmp/a.pem", "hosts": ["a.example"]}})",
        R"({"updater": {"publicKey": "RWQ", "caFile": "/tmp/ca.pem"}})",
        R"({"updater": {"loopbackPorts": {"a.example": 1}}})",
        R"({"updater": "RWQ"})",
        R"([])",
        "not json",
    };
    for (const char* text : refused) EXPECT_FALSE(parse_test_settings(text)) << text;
    for (const char* text : {R"({"webViewProxy": "http://[::1]:3128"})", R"({"webViewProxy": "http://127.0.0.1:1"})"}) {
        EXPECT_TRUE(parse_test_settings(text)) << text;
    }
}

TEST(TestSettings, ListedHostsReachLoopbackAndTheTestCaForTheProgramsOwnRequestsAndTheUpdater) {
    const auto settings = parse_test_settings(
        R"({"connectTo": {"app.quorvalen-regional.example": 4431}, "caFile": "/tmp/ca.pem", "updater": {"publicKey": "K"}})");
    ASSERT_TRUE(settings);
    HttpClientSettings http = deployment_http_settings();
    apply_test_settings(*settings, http);
    EXPECT_EQ(http.ca_file, "/tmp/ca.pem");
    EXPECT_EQ(http.loopback_ports, (std::map<std::string, std::uint16_t>{{"app.quorvalen-regional.example", 4431}}));
    UpdaterSettings updater;
    apply_test_settings(*settings, updater);
    EXPECT_EQ(updater.trust.ca_file, "/tmp/ca.pem");
    EXPECT_EQ(updater.trust.loopback_ports.at("app.quorvalen-regional.example"), 4431);
    EXPECT_EQ(updater.public_key, "K");
}

}  // namespace
}  // namespace quorvalen
