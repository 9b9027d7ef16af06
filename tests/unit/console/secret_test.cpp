/*
 * Checks that local secrets are 64 lower-case hex digits, differ between calls, spell out the
 * bytes of a given source, and still come out well formed when that source fails.
 */
#include "console/launch.h"
#include "tests/support/scripts.h"

#include <gtest/gtest.h>
#include <regex>

namespace cv::console {
namespace {

bool is_secret(const std::string& s) {
    static const std::regex form("[0-9a-f]{64}");
    return std::regex_match(s, form);
}

TEST(Secret, IsSixtyFourLowerCaseHexDigitsAndNewEveryTime) {
    const std::string a = new_local_secret();
    const std::string b = new_local_secret();
    EXPECT_TRUE(is_secret(a)) << a;
    EXPECT_TRUE(is_secret(b)) << b;
    EXPECT_NE(a, b);
}

TEST(Secret, WritesEveryByteAsTwoDigitsInOrder) {
    testing::TempDir dir;
    std::string bytes;
    // The source holds 40 bytes but only the first 32 are used, ending at 31 * 7 = 217, written
    // d9.
    for (int i = 0; i < 40; ++i) {
        bytes += static_cast<char>(i * 7);
    }
    testing::write_text(dir / "random", bytes);
    EXPECT_EQ(new_local_secret_from(dir / "random"),
              "00070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9");
}

TEST(Secret, FallsBackToTheKeyedHashWhenTheRandomSourceFails) {
    testing::TempDir dir;
    // Ten bytes are too few for a secret; the other path does not exist at all.
    testing::write_text(dir / "short", "only ten b");
    for (const std::filesystem::path& source : {dir / "short", dir / "missing"}) {
        const std::string a = new_local_secret_from(source);
        const std::string b = new_local_secret_from(source);
        EXPECT_TRUE(is_secret(a)) << a;
        EXPECT_NE(a, b);
        // The four blocks come from four distinct hashers.
        EXPECT_NE(a.substr(0, 16), a.substr(16, 16));
    }
}

} // namespace
} // namespace cv::console
