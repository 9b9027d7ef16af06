// Queries handed to GLib's main thread: answered while its loop runs; once the loop has ended, a
// waiting caller is released with an error instead of waiting for ever, and nothing queued runs.
// References shared between threads end on the main thread.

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

// A WebKit object must end on the main thread: a shared reference let go last on another thread
// leaves the object alive until the main thread drops it.
TEST(SharedWithThreads, TheLastHolderOnAnyThreadHasTheMainThreadDropIt) {
    main_thread_id = std::this_thread::get_id();
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    static std::thread::id ended_on;
    static bool ended = false;
    ended = false;
    g_object_weak_ref(
        object,
        [](gpointer, GObject*) {
            ended = true;
            ended_on = std::this_thread::get_id();
        },
        nullptr);

    auto held = share_with_threads(object);
    g_object_unref(object); // the creator's own reference; the shared one keeps it alive
    std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
    EXPECT_FALSE(ended);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(ended_on, main_thread_id);
}

} // namespace
} // namespace cv::platform::gtk
