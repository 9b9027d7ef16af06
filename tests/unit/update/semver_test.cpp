/*
 * Checks version parsing, ordering and writing against tables of examples. The ordering test
 * compares neighbours in an ascending list; the other two cover texts that must survive a round
 * trip and texts that must be refused.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace {

using cv::update::parse_version;

TEST(Semver, PrecedenceFollowsTheSemanticVersioningRules) {
    // Each is lower than the next.
    const std::vector<std::string> ascending = {
        "0.3.9",       "0.3.69-alpha",  "0.3.69-alpha.1", "0.3.69-alpha.beta",
        "0.3.69-beta", "0.3.69-beta.2", "0.3.69-beta.11", "0.3.69-rc.1",
        "0.3.69",      "0.3.70",        "0.10.0",         "1.0.0-0",
        "1.0.0-1",     "1.0.0-a",       "1.0.0",          "18446744073709551615.0.0",
    };
    // Stops one short of the end because each step reads i + 1. Both directions are compared, so a
    // lopsided result fails too.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
        const auto a = parse_version(ascending[i]);
        const auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(cv::update::compare(*a, *b) < 0);
        EXPECT_TRUE(cv::update::compare(*b, *a) > 0);
    }
    // Build metadata after "+" has no weight, and numeric parts compare as numbers: as text, "9"
    // would come after "10".
    EXPECT_TRUE(cv::update::compare(*parse_version("1.0.0+a.1"), *parse_version("1.0.0+b")) == 0);
    EXPECT_TRUE(cv::update::compare(*parse_version("1.0.0-9"), *parse_version("1.0.0-10")) < 0);
}

TEST(Semver, WritesBackWhatItRead) {
    for (const std::string text : {"0.3.69", "1.0.0-rc.1", "1.0.0+build.007", "2.1.3-x-y.0+z--1"}) {
        const auto v = parse_version(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->text(), text);
    }
}

TEST(Semver, RefusesWhatIsNoSemanticVersion) {
    // The last entry is 2^64, one more than the largest unsigned 64-bit number, which the ordering
    // test accepts. Leading zeros are refused in "1.0.0-01", though "+build.007" is valid above.
    for (const std::string text : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0",
                                   "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0+a_b",
                                   " 1.0.0", "1.0.0 ", "1.-1.0", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_version(text)) << text;
    }
}

} // namespace
