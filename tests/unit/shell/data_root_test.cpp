/*
 * Checks two lookups on disk: the build label read from a BUILD.json stamp, and the directory that
 * holds the Drovik console. The label cases write a stamp into a temporary root; the directory
 * tests change the app's resource path and see when the entry script is accepted and when the
 * source tree is used instead.
 */
#include "config/built_in.h"
#include "shell/data_root.h"
#include "tests/support/scripts.h"
#include "tests/support/test_app.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace cv {
namespace {

struct LabelCase {
    const char* name;
    std::optional<std::string> stamp; // nothing: no BUILD.json
    std::string label;
};

class BuildLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(BuildLabel, ComesFromTheStampsCommit) {
    testing::TempDir root;
    // Without a stamp the root stays empty, which is the "missing" case.
    if (GetParam().stamp) {
        testing::write_text(root / "BUILD.json", *GetParam().stamp);
    }
    EXPECT_EQ(build_label(root.path().string()), GetParam().label);
}

// The label is the first nine code points of a string commit: "0123456789abcdef" gives
// "012345678", and nine é are kept although they take 18 bytes. A commit that is a number or
// absent, or a file that is not a valid JSON object, gives "dev".
INSTANTIATE_TEST_SUITE_P(
    Stamps, BuildLabel,
    ::testing::Values(
        LabelCase{"long_commit", R"({"commit":"0123456789abcdef","version":"1"})", "012345678"},
        LabelCase{"short_commit", R"({"commit":"abc"})", "abc"},
        LabelCase{"nine_code_points_not_bytes", R"({"commit":"ééééééééééé"})", "ééééééééé"},
        LabelCase{"numeric_commit", R"({"commit":1234567890})", "dev"},
        LabelCase{"no_commit", R"({"version":"1"})", "dev"},
        LabelCase{"not_an_object", R"(["commit"])", "dev"},
        LabelCase{"not_json", "commit: abc", "dev"},
        LabelCase{"not_utf8", "{\"commit\":\"ab\xff\"}", "dev"},
        LabelCase{"missing", std::nullopt, "dev"}),
    [](const auto& c) { return std::string(c.param.name); });

class DrovikRoot : public ::testing::Test {
  protected:
    testing::TempDir resources;
    testing::TestApp t;
    // Compared as written, with the "/../.." left in, so drovik_root must not resolve the path.
    const std::string fallback = std::string(built_in::shell_source_dir) + "/../..";
};

TEST_F(DrovikRoot, IsTheBundledConsoleWhenItsEntryScriptIsThere) {
    // An empty file will do: its presence is checked, not its content.
    testing::write_text(resources / "drovik/cli/drovik.mjs", "");
    t.platform.paths_value.resource_dir = resources.path().string();
    EXPECT_EQ(drovik_root(t.app), resources / "drovik");
}

TEST_F(DrovikRoot, FallsBackToTheSourceTreeWithoutABundledEntryScript) {
    t.platform.paths_value.resource_dir = resources.path().string();
    EXPECT_EQ(drovik_root(t.app), fallback);
    // A directory of that name is no entry script either.
    std::filesystem::create_directories(resources / "drovik/cli/drovik.mjs");
    EXPECT_EQ(drovik_root(t.app), fallback);
    // Nor is a resource directory the path service cannot give.
    t.platform.paths_value.resource_dir = fail("no resources");
    EXPECT_EQ(drovik_root(t.app), fallback);
}

} // namespace
} // namespace cv
