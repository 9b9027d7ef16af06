// Queries handed to GLib's main thread: answered while its loop runs; once the loop has ended, a
// waiting caller is released with an error instead of waiting for ever, and nothing queued runs.

#include "platform/gtk/main_thread.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace cv::platform::gtk {
namespace {

using namespace std::chrono_literals;

TEST(MainThreadCall, AnswersWhileTheLoopRunsAndReleasesCallersOnceItHasEnded) {
    main_thread_id = std::this_thread::get_id();
    std::atomic<int> ran = 0;
    const auto ask = [&] {
        return std::async(std::launch::async, [&] {
            return call([&]() -> Result<int> {
                ++ran;
                return 7;
            });
        });
    };

    auto answered = ask();
    while (answered.wait_for(0s) != std::future_status::ready) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(answered.get(), Result<int>(7));

    // The loop has ended (nothing iterates the context any more) while a caller waits.
    auto waiting = ask();
    std::this_thread::sleep_for(100ms);
    close_main_thread_calls();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    const Result<int> refused = fail("main_loop_ended: the application is quitting");
    EXPECT_EQ(waiting.get(), refused);
    auto later = ask();
    ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(later.get(), refused);

    // Whoever drains the context afterwards runs none of the queries left in it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(ran.load(), 1);
}

} // namespace
} // namespace cv::platform::gtk
