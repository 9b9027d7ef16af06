#include "console/launch.h"
#include "helpers/temp_dir.h"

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
    void SetUp() override { test::write_file(node, recording_node, test::executable); }

    std::optional<std::string> env_value(const std::string& name) {
        const std::string env = test::read_file(dir / "env");
        const auto at = env.find("\n" + name + "=");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        const auto start = at + name.size() + 2;
        return env.substr(start, env.find('\n', start) - start);
    }

    test::TempDir dir;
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

        EXPECT_EQ(test::read_file(dir / "args"), "/opt/root/cli/drovik.mjs\nserve\n7880\n");
        EXPECT_EQ(test::read_file(dir / "stdin"), secret + "\n");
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
    test::write_file(node, "#!/bin/sh\nexec sleep 30\n", test::executable);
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
