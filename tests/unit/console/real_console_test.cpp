// The shell's side against the real console of this repository under the real Node.js.
#include "console/launch.h"
#include "console/put_connection.h"
#include "console/readiness.h"
#include "console/supervisor.h"
#include "main/setup.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_app.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace cv::console {
namespace {

using namespace std::chrono_literals;

class RealConsole : public ::testing::Test {
  protected:
    // The secret goes into the app's state and is also handed to the child, so the shell and the
    // console agree on one value. A failed ASSERT here skips the test body, but TearDown still
    // runs.
    void SetUp() override {
        ASSERT_TRUE(node) << "the console runs on Node.js";
        t.state.get<ConsoleSecret>().replace(secret);
        auto child = spawn_console_server(*node, CV_SOURCE_DIR, port, std::nullopt, secret);
        ASSERT_TRUE(child) << child.error();
        t.state.get<ConsoleChild>().replace(std::move(*child));
        ASSERT_TRUE(wait_until_listening({}, port, 50ms, 15s));
    }

    void TearDown() override {
        const pid_t left = t.state.get<ConsoleChild>().with_lock(
            [](std::optional<Child>& child) { return child ? child->pid() : -1; });
        // The pid was copied out first because the wait below still needs it after the shutdown
        // steps have run.
        on_final_exit(t.app);
        t.runtime.stop();
        // Reaps the console. The guard matters when no child was ever started: waitpid with -1
        // would wait for any child of the test process.
        if (left > 0) {
            ::waitpid(left, nullptr, 0);
        }
    }

    const std::optional<std::string> node = find_on_path("node");
    testing::TempDir dir;
    // Members are built in this order, so both variables point into the temporary directory before
    // the app is constructed.
    testing::ScopedEnv home{"HOME", dir / "home"};
    testing::ScopedEnv data_home{"DROVIK_HOME", dir / "drovik"};
    testing::TestApp t;
    const std::uint16_t port = testing::free_port_block(1);
    const std::string secret = new_local_secret();
};

TEST_F(RealConsole, StoresTheConnectionWithTheSecretAndRefusesOtherwise) {
    const std::string host = "https://app.corvantine.example";
    const std::string key = "cv_0123456789abcdefghij";
    EXPECT_EQ(put_connection(port, secret, host, key), Linked::now);
    // The same key again changes nothing to ask about; another one waits for the user.
    EXPECT_EQ(put_connection(port, secret, host, key), Linked::now);
    EXPECT_EQ(put_connection(port, secret, host, "cv_another_key_0123456789"),
              Linked::when_the_user_agrees);
    // The key that waits for the user's agreement must not have displaced the first one on disk.
    EXPECT_NE(testing::read_text(dir / "drovik" / "connection.json").find(key), std::string::npos);

    const auto wrong = put_connection(port, new_local_secret(), host, key);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("HTTP/1.1 401")) << wrong.error();

    const auto bad_host = put_connection(port, secret, "http://plain.example", key);
    ASSERT_FALSE(bad_host);
    EXPECT_TRUE(bad_host.error().starts_with("HTTP/1.1 400")) << bad_host.error();
}

TEST_F(RealConsole, ComesBackAfterAKillOnTheSamePortWithTheSameSecret) {
    t.runtime.spawn_blocking("console-supervisor", [this](std::stop_token stop) {
        watch_sidecar(t.app, ConsoleLaunch{*node, CV_SOURCE_DIR, std::nullopt, port}, stop,
                      SupervisorTimings{.poll = 50ms, .port_wait = 15s, .port_retry = 50ms});
    });
    // Only the process is killed; the lambda leaves the child in its record, and noticing the
    // death is left to the supervisor thread.
    t.state.get<ConsoleChild>().with_lock([](std::optional<Child>& child) { (void)child->kill(); });

    // The first script reports the outage and the second hands the page the local record again.
    const auto scripts = t.platform.main().wait_for_scripts(2, 20s);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(scripts[1].starts_with("window.__corvantineLocal = ")) << scripts[1];
    EXPECT_EQ(put_connection(port, secret, "https://app.corvantine.example", "cv_key_after"),
              Linked::now);
}

} // namespace
} // namespace cv::console
