/*
 * Runs check_signed_version on pairs of signed comment and offered version, and checks that a
 * version field must name the offered version exactly, apart from a leading "v", while a comment
 * without one passes.
 */
#include "shell/plugins/updater/signed_version.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

TEST(SignedVersion, AVersionFieldMustNameTheOfferedVersion) {
    struct Case {
        const char* comment;
        const char* offered;
        bool accepted;
    };
    // Fields are separated by spaces or tabs, and only one that begins with "version:" counts.
    // "version:" with nothing after it is still such a field, so it is refused and not treated as
    // absent.
    const Case cases[] = {
        {"timestamp:1700000000\tfile:quorvalen\thashed", "99.0.0", true},  // no version field: as before
        {"", "1.2.3", true},
        {"timestamp:1700000000 file:quorvalen version:1.2.3", "1.2.3", true},
        {"version:v1.2.3\tfile:quorvalen", "1.2.3", true},
        {"version:1.2.3-rc.1+build.7", "1.2.3-rc.1+build.7", true},
        {"  version:1.2.3  ", "1.2.3", true},
        {"timestamp:1700000000 file:quorvalen version:0.1.30", "99.0.0", false},
        {"version:1.2.3\tversion:1.2.4", "1.2.4", false},  // every field counts, not only the last
        {"version:1.2.3+build.7", "1.2.3", false},          // build metadata is part of the name
        {"version:", "1.2.3", false},
        {"version:1.2.3x", "1.2.3", false},
        {"theversion:0.0.1 myversion:0.0.1", "1.2.3", true},  // other fields that merely contain it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        const auto checked = check_signed_version(c.comment, c.offered);
        EXPECT_EQ(checked.has_value(), c.accepted);
    }
    // The offered number is the higher one here, which does not help: the signed name decides, and
    // the text quotes both.
    const auto refused = check_signed_version("file:quorvalen version:0.1.30", "99.0.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The update package is signed as version \"0.1.30\" but offered as version \"99.0.0\"; it is refused, "
              "as it could roll Quorvalen back.");
}

}  // namespace
}  // namespace quorvalen
