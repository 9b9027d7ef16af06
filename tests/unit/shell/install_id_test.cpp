/*
 * Checks how the install identifier is found and validated. One test keeps the place fixed and
 * varies the file's content; the other keeps the files fixed and varies DROVIK_HOME and HOME.
 */
#include "shell/install_id.h"
#include "tests/support/signing.h"

#include <gtest/gtest.h>

namespace {

using namespace cv;

class InstallId : public ::testing::Test {
  protected:
    cv::testing::TempDir dir;
};

TEST_F(InstallId, ReadsTheFileAndKeepsOnlyAValidIdentifier) {
    const std::string max(128, 'a');
    // Valid are 8 to 128 letters, digits, hyphens or underscores once outer white space is gone.
    // Trimming comes before the length check: the padded maximum is 131 bytes in the file and
    // still passes, while 129 letters fail. A bad character rejects the whole value; nothing is
    // cut out of it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"  abc-DEF_09\n", "abc-DEF_09"},
        {"abcdefgh", "abcdefgh"},
        {max, max},
        {"\t" + max + "\r\n", max},
        {"abc", std::nullopt},
        {"abcdefg", std::nullopt},
        {max + "a", std::nullopt},
        {"abcdefgh ijklmnop", std::nullopt},
        {"abcdefgh.ijk", std::nullopt},
        {"abcdéfghijk", std::nullopt},
        {"abcdefgh\xff", std::nullopt},
        {"", std::nullopt},
    };
    const cv::testing::ScopedEnv drovik_home("DROVIK_HOME", dir.path().string());
    for (const auto& [content, expected] : cases) {
        cv::testing::write_text(dir / "install-id", content);
        EXPECT_EQ(read_install_id(), expected) << content;
    }
}

TEST_F(InstallId, FindsTheFileThroughTheEnvironment) {
    // Each file holds a different valid identifier, so the value returned tells which file was
    // read.
    cv::testing::write_text(dir / "drovik/install-id", "from-drovik-home");
    cv::testing::write_text(dir / "home/.drovik/install-id", "from-home-dir");
    cv::testing::write_text(dir / "spaced /install-id", "untrimmed-value");
    const auto drovik = (dir / "drovik").string();
    const auto home = (dir / "home").string();
    struct Case {
        std::optional<std::string> drovik_home;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // A blank, empty or non-UTF-8 DROVIK_HOME counts as unset and leads to .drovik under HOME. A
    // usable one is taken as it stands, trailing blank included, and is final: if it has no file,
    // HOME is not tried.
    const std::vector<Case> cases = {
        {drovik, home, "from-drovik-home"},
        {" \t ", home, "from-home-dir"},
        {"", home, "from-home-dir"},
        {std::nullopt, home, "from-home-dir"},
        {"\xff/x", home, "from-home-dir"},
        {(dir / "spaced ").string(), home, "untrimmed-value"},
        {std::nullopt, "  ", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {(dir / "nowhere").string(), home, std::nullopt},
    };
    for (const auto& c : cases) {
        // An empty optional removes the variable, so the result does not depend on the environment
        // the tests run in.
        const cv::testing::ScopedEnv drovik_home("DROVIK_HOME", c.drovik_home);
        const cv::testing::ScopedEnv home_dir("HOME", c.home);
        EXPECT_EQ(read_install_id(), c.expected)
            << c.drovik_home.value_or("(unset)") << " / " << c.home.value_or("(unset)");
    }
}

} // namespace
