// The runtime owns every thread it starts: a stop asks long tasks to end, lets the pool finish
// what is queued, joins them all, and refuses work that comes later.

#include "shell/runtime.h"
#include "tests/support/test_app.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Runtime, StopEndsLongTasksEarlyAndJoinsThem) {
    cv::Runtime runtime;
    std::atomic<int> woken_early = 0;
    for (int i = 0; i < 3; ++i) {
        runtime.spawn_blocking("waits", [&](std::stop_token stop) {
            if (!cv::sleep_for(stop, 1min)) {
                ++woken_early;
            }
        });
    }
    std::this_thread::sleep_for(50ms);
    const auto began = Clock::now();
    runtime.stop();
    EXPECT_LT(Clock::now() - began, 1s);
    EXPECT_EQ(woken_early.load(), 3);
}

TEST(Runtime, StopLetsThePoolFinishWhatIsQueued) {
    cv::Runtime runtime(1);
    int ran = 0; // one worker: the tasks run one after the other
    for (int i = 0; i < 5; ++i) {
        runtime.spawn([&] {
            std::this_thread::sleep_for(20ms);
            ++ran;
        });
    }
    runtime.stop();
    EXPECT_EQ(ran, 5);
}

// What a task holds is let go at once when the task is refused, not kept until some later time.
TEST(Runtime, WorkAfterAStopRequestIsDroppedUnrun) {
    cv::Runtime runtime;
    runtime.request_stop();
    auto held = std::make_shared<int>(0);
    runtime.spawn([held] { ++*held; });
    runtime.spawn_blocking("late", [held](std::stop_token) { ++*held; });
    EXPECT_EQ(held.use_count(), 1);
    runtime.stop();
    EXPECT_EQ(*held, 0);
}

TEST(Runtime, ATaskThatThrowsLeavesTheRestRunning) {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env("HOME", home.path().string());
    cv::Runtime runtime(1);
    std::atomic<int> ran = 0;
    runtime.spawn([] { throw std::runtime_error("pool task failed"); });
    runtime.spawn([&] { ++ran; });
    runtime.spawn_blocking("throws", [](std::stop_token) { throw std::runtime_error("failed"); });
    runtime.spawn_blocking("after", [&](std::stop_token) { ++ran; });
    runtime.stop();
    EXPECT_EQ(ran.load(), 2);
}

// A computed value, a thrown error and a refusal after a stop each reach the one who waits,
// instead of leaving it waiting for ever.
TEST(Runtime, AComputedValueOrItsFailureReachesTheFuture) {
    cv::Runtime runtime;
    EXPECT_EQ(runtime.compute([] { return std::string("node"); }).get(), "node");
    auto thrown = runtime.compute([]() -> int { throw std::runtime_error("discovery failed"); });
    EXPECT_THROW(thrown.get(), std::runtime_error);
    runtime.request_stop();
    auto refused = runtime.compute([] { return 1; });
    EXPECT_THROW(refused.get(), std::future_error);
}

TEST(Runtime, SleepForRunsItsWholePeriodWhenNoStopComes) {
    std::stop_source never;
    const auto began = Clock::now();
    EXPECT_TRUE(cv::sleep_for(never.get_token(), 50ms));
    EXPECT_GE(Clock::now() - began, 50ms);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(cv::sleep_for(stopped.get_token(), 1min));
}

} // namespace
