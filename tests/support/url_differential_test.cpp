// Runs every input of url/differential_cases.json through our parser and through the URL class of
// Node (which implements the same standard) and requires the two to agree on every component.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/url.hpp"

namespace quorvalen {
namespace {

std::string read_command_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return {};
    std::string out;
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) out.append(chunk, n);
    return out;
}

nlohmann::json components(const Url& url) {
    return {{"href", url.href()},         {"origin", url.origin()},     {"protocol", url.protocol()},
            {"username", url.username},   {"password", url.password},   {"host", url.host_and_port()},
            {"hostname", url.hostname()}, {"port", url.port_text()},    {"pathname", url.path},
            {"search", url.search()},     {"hash", url.hash()}};
}

TEST(UrlDifferential, AgreesWithNodeOnEveryCase) {
    const std::string cases_path = QUORVALEN_URL_CASES;
    std::ifstream cases_file(cases_path);
    ASSERT_TRUE(cases_file) << cases_path;
    const auto inputs = nlohmann::json::parse(cases_file);

    const std::string output =
        read_command_output("node '" QUORVALEN_NODE_URL_SCRIPT "' '" + cases_path + "' 2>&1");
    nlohmann::json expected;
    try {
        expected = nlohmann::json::parse(output);
    } catch (const nlohmann::json::exception&) {
        FAIL() << "node did not produce its table: " << output;
    }
    ASSERT_EQ(expected.size(), inputs.size());

    std::size_t agreeing = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string input = inputs[i].get<std::string>();
        const auto parsed = parse_url(input);
        const nlohmann::json actual = parsed ? components(*parsed) : nlohmann::json();
        if (actual == expected[i]) {
            ++agreeing;
        } else {
            ADD_FAILURE() << "input " << nlohmann::json(input).dump() << "\n  ours: " << actual.dump()
                          << "\n  node: " << expected[i].dump();
        }
    }
    std::printf("URL differential: %zu of %zu cases agree with node\n", agreeing, inputs.size());
    EXPECT_EQ(agreeing, inputs.size());
}

}  // namespace
}  // namespace quorvalen
