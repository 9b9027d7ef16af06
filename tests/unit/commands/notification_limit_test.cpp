// Desktop notifications a page raises: a few at once, then one per refill period; the rest are
// dropped and their number goes to the log.

#include "commands/notification_limit.h"
#include "main/bridge.h"
#include "tests/support/test_app.h"

#include <future>
#include <gtest/gtest.h>
#include <regex>

namespace {

using namespace std::chrono_literals;
using cv::commands::NotificationLimit;

// The counts of the "notifications_dropped" lines in the log, in order.
std::vector<int> dropped_counts() {
    const std::string log = cv::testing::read_text(cv::testing::log_file());
    const std::regex line(R"(notification notifications_dropped: (\d+) over)");
    std::vector<int> counts;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        counts.push_back(std::stoi((*it)[1]));
    }
    return counts;
}

struct Logged : ::testing::Test {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env{"HOME", home.path().string()};
    cv::testing::ScopedEnv state{"XDG_STATE_HOME", std::nullopt};
};

// 300 at once (the "System Update" flood), one more too early, then one after a refill: 6 go
// out, 296 are dropped, and the log says so in two lines: the first drop at once, the rest when
// one goes out again.
TEST_F(Logged, AFloodGetsTheBurstAndTheLogCountsTheRest) {
    NotificationLimit limit(5, 5s, 10s);
    const auto start = NotificationLimit::Clock::now();
    int admitted = 0;
    for (int i = 0; i < 300; ++i) {
        admitted += limit.admit(start + std::chrono::microseconds(i * 400)) ? 1 : 0;
    }
    EXPECT_EQ(admitted, 5);
    EXPECT_EQ(dropped_counts(), std::vector<int>{1});
    EXPECT_FALSE(limit.admit(start + 4s));
    EXPECT_TRUE(limit.admit(start + 5s + 120ms));
    EXPECT_EQ(dropped_counts(), (std::vector<int>{1, 295}));
    // A steady page at the refill rate loses nothing.
    for (int i = 2; i < 6; ++i) {
        EXPECT_TRUE(limit.admit(start + i * 5s + 120ms)) << i;
    }
    EXPECT_EQ(dropped_counts(), (std::vector<int>{1, 295}));
}

TEST_F(Logged, ALongDropIsCountedOncePerInterval) {
    NotificationLimit limit(1, 1h, 10s);
    const auto start = NotificationLimit::Clock::now();
    EXPECT_TRUE(limit.admit(start));
    for (int s = 0; s < 25; ++s) {
        EXPECT_FALSE(limit.admit(start + std::chrono::seconds(s) + 1ms));
    }
    // At 1 ms, then at 10 s and 20 s after it.
    EXPECT_EQ(dropped_counts(), (std::vector<int>{1, 10, 10}));
}

// Through the bridge: notify calls past the allowance never reach the desktop's service.
TEST_F(Logged, TheBridgeStopsNotificationsPastTheAllowance) {
    cv::testing::TestApp t;
    std::vector<std::string> answers;
    for (int i = 0; i < 8; ++i) {
        std::promise<cv::Result<std::string>> answer;
        cv::handle_invocation(t.app,
                              {.name = "plugin:notification|notify",
                               .body = R"({"options":{"title":"System Update"}})",
                               .raw = false,
                               .headers = {},
                               .page_url = "corvantine-app://localhost/orchestrators/terminal",
                               .window_label = "main"},
                              [&answer](cv::Result<std::string> r) { answer.set_value(r); });
        const auto got = answer.get_future().get();
        answers.push_back(got ? *got : got.error());
    }
    // The headless platform has no notification service: what reached it says so.
    const std::string reached = "Command plugin:notification|notify not found";
    const std::string limited =
        "notification_limited: the page raised more notifications than it may";
    EXPECT_EQ(answers, (std::vector<std::string>{reached, reached, reached, reached, reached,
                                                 limited, limited, limited}));
}

} // namespace
