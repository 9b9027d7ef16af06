#include "helpers/scratch.h"
#include "shell/install_id.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace cv;

class InstallId : public ::testing::Test {
  protected:
    void TearDown() override {
        restore("HOME", home_);
        restore("DROVIK_HOME", drovik_home_);
    }

    static std::optional<std::string> saved(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        restore(name, value);
    }

    test::Scratch dir;
    std::optional<std::string> home_ = saved("HOME");
    std::optional<std::string> drovik_home_ = saved("DROVIK_HOME");
};

TEST_F(InstallId, ReadsTheFileAndKeepsOnlyAValidIdentifier) {
    const std::string max(128, 'a');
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
    set("DROVIK_HOME", dir.path().string());
    for (const auto& [content, expected] : cases) {
        test::write_file(dir / "install-id", content);
        EXPECT_EQ(read_install_id(), expected) << content;
    }
}

TEST_F(InstallId, FindsTheFileThroughTheEnvironment) {
    test::write_file(dir / "drovik/install-id", "from-drovik-home");
    test::write_file(dir / "home/.drovik/install-id", "from-home-dir");
    test::write_file(dir / "spaced /install-id", "untrimmed-value");
    const auto drovik = (dir / "drovik").string();
    const auto home = (dir / "home").string();
    struct Case {
        std::optional<std::string> drovik_home;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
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
        set("DROVIK_HOME", c.drovik_home);
        set("HOME", c.home);
        EXPECT_EQ(read_install_id(), c.expected)
            << c.drovik_home.value_or("(unset)") << " / " << c.home.value_or("(unset)");
    }
}

} // namespace
