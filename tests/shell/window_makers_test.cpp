#include "shell/window_makers.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

TEST(WindowMakers, AWindowsEndTakesItsReachAlongSoANewWindowUnderItsLabelReachesNothing) {
    WindowMakers makers;
    makers.made("b", "a");
    makers.made("c", "b");
    EXPECT_TRUE(makers.may_reach("a", "b"));
    EXPECT_FALSE(makers.may_reach("a", "c"));
    makers.ended("a");
    // A later window labelled "a" is another page's.
    EXPECT_FALSE(makers.may_reach("a", "b"));
    EXPECT_TRUE(makers.may_reach("b", "b"));
    EXPECT_TRUE(makers.may_reach("b", "c"));
    makers.ended("c");
    EXPECT_FALSE(makers.may_reach("b", "c"));
}

}  // namespace
}  // namespace quorvalen
