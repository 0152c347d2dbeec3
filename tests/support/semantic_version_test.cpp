#include "support/semantic_version.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

TEST(SemanticVersion, ParsesOnlyWhatSemanticVersioningAllows) {
    const struct {
        const char* text;
        bool ok;
        std::uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    } cases[] = {
        {"0.1.31", true, 0, 1, 31, "", ""},
        {"10.20.30", true, 10, 20, 30, "", ""},
        {"1.0.0-beta.2+exp.sha.5114f85", true, 1, 0, 0, "beta.2", "exp.sha.5114f85"},
        {"1.0.0-0A.is.legal", true, 1, 0, 0, "0A.is.legal", ""},
        {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0, "", ""},
        {"18446744073709551616.0.0", false, 0, 0, 0, "", ""},
        {"01.1.1", false, 0, 0, 0, "", ""},
        {"1.1", false, 0, 0, 0, "", ""},
        {"1.1.1.1", false, 0, 0, 0, "", ""},
        {"1.1.1-", false, 0, 0, 0, "", ""},
        {"1.1.1-01", false, 0, 0, 0, "", ""},
        {"1.1.1+", false, 0, 0, 0, "", ""},
        {"v1.1.1", false, 0, 0, 0, "", ""},
        {" 1.1.1", false, 0, 0, 0, "", ""},
        {"", false, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        const auto version = parse_semantic_version(c.text);
        ASSERT_EQ(version.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(version.error(), std::string("Invalid semantic version: ") + c.text);
            continue;
        }
        EXPECT_EQ(version->major, c.major) << c.text;
        EXPECT_EQ(version->minor, c.minor) << c.text;
        EXPECT_EQ(version->patch, c.patch) << c.text;
        EXPECT_EQ(version->pre_release, c.pre) << c.text;
        EXPECT_EQ(version->build, c.build) << c.text;
    }
}

}  // namespace
}  // namespace quorvalen
