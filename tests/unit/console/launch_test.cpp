#include "console/launch.h"
#include "tests/support/scripts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cv::console {
namespace {

using namespace std::chrono_literals;

// A stand-in for Node.js that writes down how it was started and what its input held.
constexpr const char* recording_node = R"(#!/bin/sh
out=$(dirname "$0")
printf '%s\n' "$@" > "$out/args"
env > "$out/env"
cat > "$out/stdin"
echo "this goes nowhere"
echo "neither does this" >&2
)";

class ConsoleLaunch : public ::testing::Test {
  protected:
    void SetUp() override { testing::write_script(node, recording_node); }

    std::optional<std::string> env_value(const std::string& name) {
        return testing::env_file_value(dir / "env", name);
    }

    testing::TempDir dir;
    const std::string node = dir / "node";
    const std::string secret = std::string(64, 'a');
};

TEST_F(ConsoleLaunch, StartsTheConsoleWithItsArgumentsEnvironmentAndOneLineOfSecret) {
    for (const std::optional<std::string>& ollama :
         {std::optional<std::string>("http://127.0.0.1:11435"), std::optional<std::string>()}) {
        auto child = spawn_console_server(node, "/opt/root", 7880, ollama, secret);
        ASSERT_TRUE(child) << child.error();
        const auto status = child->wait();
        ASSERT_TRUE(status && status->code == 0);

        EXPECT_EQ(testing::read_text(dir / "args"), "/opt/root/cli/drovik.mjs\nserve\n7880\n");
        EXPECT_EQ(testing::read_text(dir / "stdin"), secret + "\n");
        EXPECT_EQ(env_value("DROVIK_EXIT_WITH_PID"), std::to_string(::getpid()));
        EXPECT_EQ(env_value("DROVIK_SECRET_FROM_STDIN"), "1");
        // Without a model server the variable is absent, not empty.
        EXPECT_EQ(env_value("DROVIK_OLLAMA_URL"), ollama);
        EXPECT_EQ(env_value("HOME"), std::getenv("HOME"));
    }
}

TEST_F(ConsoleLaunch, AConsoleThatCannotBeStartedGivesNoHandle) {
    EXPECT_FALSE(spawn_console_server(dir / "no-such-node", dir.path().string(), 7880, std::nullopt,
                                      secret));
}

TEST_F(ConsoleLaunch, TheConsoleDoesNotOutliveTheThreadThatStartedIt) {
    testing::write_script(node, "#!/bin/sh\nexec sleep 30\n");
    pid_t pid = -1;
    std::thread starter([&] {
        auto child = spawn_console_server(node, dir.path().string(), 7880, std::nullopt, secret);
        ASSERT_TRUE(child) << child.error();
        pid = child->pid();
    });
    starter.join();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace
} // namespace cv::console
