#include "console/node_discovery.h"
#include "tests/support/scripts.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace cv::console {
namespace {

using namespace std::chrono_literals;
using testing::write_script;
using testing::write_text;

constexpr const char* node_ok = "#!/bin/sh\necho v20.0.0\n";

TEST(NodeCandidates, AreTheFixedPlacesThenThoseUnderHome) {
    EXPECT_EQ(node_candidates(std::nullopt),
              (std::vector<std::string>{"/opt/homebrew/bin/node", "/usr/local/bin/node"}));
    EXPECT_EQ(node_candidates("/home/u"),
              (std::vector<std::string>{
                  "/opt/homebrew/bin/node", "/usr/local/bin/node", "/home/u/.volta/bin/node",
                  "/home/u/.local/share/fnm/aliases/default/bin/node",
                  "/home/u/Library/Application Support/fnm/aliases/default/bin/node",
                  "/home/u/.asdf/shims/node", "/home/u/.local/share/mise/shims/node"}));
}

// A machine of its own: HOME and PATH point into a temporary directory. "bin" holds `which`
// (so the login-shell lookup can run) and, when asked, a `node`.
class NodeDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_symlink("/usr/bin/which", dir / "bin/which");
    }

    std::string discover(const std::vector<std::string>& candidates,
                         std::chrono::milliseconds limit = 5s) {
        ::testing::internal::CaptureStderr();
        std::string found = discover_node_among(candidates, limit);
        err = ::testing::internal::GetCapturedStderr();
        return found;
    }

    testing::TempDir dir;
    testing::ScopedEnv home{"HOME", dir / "home"};
    testing::ScopedEnv path{"PATH", dir / "bin"};
    std::string err;
};

TEST_F(NodeDiscovery, NvmFromTheLoginShellLookupComesFirst) {
    const std::string nvm_node = dir / "home/.nvm/versions/node/v20/bin/node";
    write_script(nvm_node, node_ok);
    write_text(dir / "home/.nvm/nvm.sh", "export PATH=\"$NVM_DIR/versions/node/v20/bin:$PATH\"\n");
    write_script(dir / "bin/node", node_ok);
    const std::string candidate = dir / "home/.volta/bin/node";
    write_script(candidate, node_ok);

    EXPECT_EQ(discover({candidate}), nvm_node);
    EXPECT_EQ(err, "");
}

TEST_F(NodeDiscovery, NodeOnTheSearchPathIsNamedByItsCommandName) {
    // Without `which` the login-shell lookup finds nothing; the search path still has node.
    std::filesystem::remove(dir / "bin/which");
    write_script(dir / "bin/node", node_ok);
    EXPECT_EQ(discover({}), "node");
    EXPECT_EQ(err, "");
}

TEST_F(NodeDiscovery, CandidatesThatAreMissingUnrunnableOrFailingAreSkipped) {
    const std::string missing = dir / "home/.volta/bin/node";
    const std::string not_executable = dir / "home/.local/share/fnm/aliases/default/bin/node";
    const std::string failing = dir / "home/.asdf/shims/node";
    const std::string good = dir / "home/.local/share/mise/shims/node";
    write_text(not_executable, node_ok);
    write_script(failing, "#!/bin/sh\nexit 1\n");
    write_script(good, node_ok);

    EXPECT_EQ(discover({missing, not_executable, failing, good}), good);
    EXPECT_EQ(err, "");
}

TEST_F(NodeDiscovery, NothingFoundGivesEmptyTextAndExactlyOneLine) {
    write_script(dir / "home/.volta/bin/node", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(discover({dir / "home/.volta/bin/node"}), "");
    EXPECT_EQ(err, "corvantine: drovik_node_not_found: install Node.js or ensure it resolves from "
                   "an interactive shell. Opening without the local service.\n");
}

TEST_F(NodeDiscovery, AHangingShellProfileIsCutOffAtTheProbeLimit) {
    write_text(dir / "home/.nvm/nvm.sh", "/bin/sleep 30\n");
    const std::string good = dir / "home/.volta/bin/node";
    write_script(good, node_ok);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(discover({good}, 300ms), good);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
}

} // namespace
} // namespace cv::console
