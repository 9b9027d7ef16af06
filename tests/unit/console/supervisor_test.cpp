/*
 * Runs the console supervisor on a background thread against a scripted child process and
 * compares, word for word, the scripts that reach the main window. A test picks the child's
 * behaviour through set_mode, may start a first console itself, then calls watch with short
 * timings. The fake writes each start into a file, so a test can count attempts and measure the
 * gaps between them. The mode file has to exist before anything is started, and TearDown ends the
 * child and the thread before the temporary directory goes away.
 */
#include "console/launch.h"
#include "console/readiness.h"
#include "console/supervisor.h"
#include "main/setup.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scripts.h"
#include "tests/support/test_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace cv::console {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stand-in for Node.js whose behaviour the test sets in the file "mode": exit at once, stay
// alive without listening, listen at once, or listen after 300 ms. Every start is written down
// with its time in nanoseconds.
constexpr const char* fake_node = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$(date +%s%N)" >> "$dir/starts"
case "$(cat "$dir/mode")" in
exit) exit 3 ;;
hang) exec sleep 60 ;;
listen) exec "$NODE" "$dir/listen.js" "$3" 0 ;;
late) exec "$NODE" "$dir/listen.js" "$3" 300 ;;
esac
)sh";

// The first two entries of process.argv are Node.js and the script, so slice(2) leaves the port
// and the delay from fake_node. Connections are dropped at once; accepting them is enough here.
constexpr const char* listen_js = R"(
const [port, delay] = process.argv.slice(2).map(Number);
setTimeout(() => require('node:net').createServer((s) => s.destroy()).listen(port, '127.0.0.1'), delay);
)";

const std::string stopped =
    "window.dispatchEvent(new CustomEvent('corvantine-local-down',{detail:{reason:'stopped'}}));";
const std::string gave_up =
    "window.dispatchEvent(new CustomEvent('corvantine-local-down',{detail:{reason:'gave_up'}}));";

class Supervisor : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto real_node = find_on_path("node");
        ASSERT_TRUE(real_node) << "the supervisor tests need Node.js on the search path";
        ::setenv("NODE", real_node->c_str(), 1);
        testing::write_script(dir / "node", fake_node);
        testing::write_text(dir / "listen.js", listen_js);
        t.state.get<ConsoleSecret>().replace(secret);
    }

    void TearDown() override {
        // What the shell does on exit: no console outlives it, and the supervisor ends.
        const pid_t left = t.state.get<ConsoleChild>().with_lock(
            [](std::optional<Child>& child) { return child ? child->pid() : -1; });
        on_final_exit(t.app);
        t.runtime.stop();
        if (left > 0) {
            ::waitpid(left, nullptr, 0);
        }
    }

    // The mode is read at each start, so a change affects the next start and not a console already
    // running.
    void set_mode(const std::string& mode) { testing::write_text(dir / "mode", mode); }

    void start_console() {
        auto child =
            spawn_console_server(dir / "node", dir.path().string(), port, std::nullopt, secret);
        ASSERT_TRUE(child) << child.error();
        t.state.get<ConsoleChild>().replace(std::move(*child));
    }

    // Kills the process behind the supervisor's back: the record still holds the child, as after a
    // real crash.
    void kill_console() {
        t.state.get<ConsoleChild>().with_lock([](std::optional<Child>& child) {
            ASSERT_TRUE(child);
            ::kill(child->pid(), SIGKILL);
        });
    }

    void watch(SupervisorTimings timings) {
        // The timings are copied because the thread outlives this call; capturing this works since
        // TearDown stops the runtime while the fixture still exists.
        t.runtime.spawn_blocking("console-supervisor", [this, timings](std::stop_token stop) {
            watch_sidecar(t.app,
                          ConsoleLaunch{dir / "node", dir.path().string(), std::nullopt, port},
                          stop, timings);
        });
    }

    std::vector<std::string> wait_for_scripts(std::size_t n,
                                              std::chrono::milliseconds limit = 10s) {
        return t.platform.main().wait_for_scripts(n, limit);
    }

    // When each start happened, in nanoseconds.
    std::vector<long long> starts() {
        std::istringstream in(testing::read_text(dir / "starts"));
        std::vector<long long> out;
        for (long long ns = 0; in >> ns;) {
            out.push_back(ns);
        }
        return out;
    }

    std::string log() { return testing::read_text(testing::log_file()); }

    std::string ready() {
        // The expected script must match byte for byte, so the record has no spaces and its keys
        // are in alphabetical order.
        const std::string record = R"({"native_updater":)" +
                                   std::string(release_key().empty() ? "false" : "true") +
                                   R"(,"ollama":null,"port":)" + std::to_string(port) +
                                   R"(,"ready":true,"secret":")" + secret + "\"}";
        return "window.__corvantineLocal = " + record +
               "; window.dispatchEvent(new CustomEvent('corvantine-local-ready',{detail:" + record +
               "}));";
    }

    testing::TempDir dir;
    testing::ScopedEnv home{"HOME", dir / "home"};
    testing::TestApp t;
    const std::uint16_t port = testing::free_port_block(1);
    const std::string secret = std::string(63, '0') + "9";
};

SupervisorTimings fast(std::chrono::milliseconds port_wait) {
    // The first restart waits 80 ms and the second 1000 ms. With stable at 60 s no test runs long
    // enough to earn its restarts back unless it lowers that value.
    return SupervisorTimings{.poll = 40ms,
                             .backoff = {80ms, 1000ms},
                             .port_wait = port_wait,
                             .port_retry = 20ms,
                             .stable = 60s};
}

TEST_F(Supervisor, AKilledConsoleIsReportedAndBroughtBackOnTheSamePortWithTheSameSecret) {
    set_mode("listen");
    start_console();
    ASSERT_TRUE(wait_until_listening({}, port, 20ms, 5s));
    watch(fast(1500ms));
    kill_console();

    EXPECT_EQ(wait_for_scripts(2), (std::vector<std::string>{stopped, ready()}));
    EXPECT_EQ(starts().size(), 2u);
    // With a limit of 0 ms the port must already accept by the time the page was told.
    EXPECT_TRUE(wait_until_listening({}, port, 20ms, 0ms));
    EXPECT_NE(log().find(" sidecar local service stopped\n"), std::string::npos);
    EXPECT_NE(log().find(" sidecar local service restarted\n"), std::string::npos);
}

TEST_F(Supervisor, AConsoleThatExitsAtOnceIsTriedTwiceThenGivenUp) {
    set_mode("exit");
    start_console();
    watch(fast(150ms));

    EXPECT_EQ(wait_for_scripts(2), (std::vector<std::string>{stopped, gave_up}));
    // Giving up is final: nothing more may reach the page during this pause.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(t.platform.main().scripts(), (std::vector<std::string>{stopped, gave_up}));
    const auto times = starts();
    ASSERT_EQ(times.size(), 3u) << "the first start and two restarts";
    // The second restart waits the longer back-off from the moment the first began (less the
    // time the first took to start); after the shorter one it would follow within 250 ms.
    EXPECT_GE(times[2] - times[1], 600'000'000LL);
    EXPECT_NE(log().find(" sidecar local service gave_up\n"), std::string::npos);
}

TEST_F(Supervisor, ARestartedConsoleThatNeverListensCountsAsAliveAndIsLeftAlone) {
    set_mode("hang");
    // No console was started, and the supervisor treats the missing child as an outage: it reports
    // it and makes the first start itself.
    watch(fast(150ms));

    EXPECT_EQ(wait_for_scripts(1), std::vector<std::string>{stopped});
    // The 80 ms back-off and the 150 ms port wait end after about 230 ms, so by now a silent
    // console would have been reported.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(t.platform.main().scripts(), std::vector<std::string>{stopped});
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(Supervisor, AConsoleThatListensLateIsAnnouncedWhenItDoes) {
    set_mode("late");
    watch(fast(1500ms));

    EXPECT_EQ(wait_for_scripts(2), (std::vector<std::string>{stopped, ready()}));
    EXPECT_EQ(starts().size(), 1u);
}

struct BudgetCase {
    const char* name;
    std::chrono::milliseconds stable;
    std::size_t restarts; // after the first successful one
};

class SupervisorBudget : public Supervisor, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(SupervisorBudget, ComesBackOnlyAfterStableRunning) {
    set_mode("listen");
    auto timings = fast(1500ms);
    timings.stable = GetParam().stable;
    watch(timings);
    ASSERT_EQ(wait_for_scripts(2), (std::vector<std::string>{stopped, ready()}));

    // 700 ms lies between the two stable values: past 300 ms the restarts are renewed, while at 60
    // s one of the two is already spent.
    std::this_thread::sleep_for(700ms);
    set_mode("exit");
    kill_console();
    EXPECT_EQ(wait_for_scripts(4), (std::vector<std::string>{stopped, ready(), stopped, gave_up}));
    // The 1 is the restart that succeeded; the first start in this test is the supervisor's own,
    // so the totals are 3 and 2.
    EXPECT_EQ(starts().size(), 1 + GetParam().restarts);
}

INSTANTIATE_TEST_SUITE_P(Budget, SupervisorBudget,
                         ::testing::Values(BudgetCase{"stable_earns_two_more", 300ms, 2},
                                           BudgetCase{"crash_before_stable_has_one_left", 60s, 1}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(Supervisor, QuittingDuringAnOutageEndsTheThreadWithoutAnotherAttempt) {
    set_mode("exit");
    auto timings = fast(150ms);
    // With a 5 s back-off the quit lands in the middle of the wait; ending within 1 s shows that
    // the wait is cut short.
    timings.backoff = {5s, 5s};
    watch(timings);
    ASSERT_EQ(wait_for_scripts(1), std::vector<std::string>{stopped});

    const auto began = Clock::now();
    on_final_exit(t.app);
    t.runtime.stop();
    EXPECT_LT(Clock::now() - began, 1s);
    EXPECT_TRUE(starts().empty());
}

} // namespace
} // namespace cv::console
