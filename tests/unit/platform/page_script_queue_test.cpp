#include "platform/page_script_queue.h"

#include <gtest/gtest.h>

namespace cv::platform {
namespace {

using Strings = std::vector<std::string>;

struct Queue : ::testing::Test {
    PageScriptQueue queue;
    Strings ran;
    const PageScriptQueue::Run run = [this](const std::string& s) { ran.push_back(s); };
};

TEST_F(Queue, ScriptsBeforeTheFirstPageRunOnceItHasLoadedInOrderThenAtOnce) {
    queue.submit("ready", run);
    queue.submit("open", run);
    EXPECT_TRUE(ran.empty());

    queue.page_loaded(true, run);
    EXPECT_EQ(ran, (Strings{"ready", "open"}));

    queue.submit("down", run);
    // A later load (a reload, another page) replays nothing.
    queue.page_replaced();
    queue.page_loaded(true, run);
    EXPECT_EQ(ran, (Strings{"ready", "open", "down"}));
}

// Each step: what happens, then what has run so far.
TEST_F(Queue, ReachOnlyALoadedPageOfTheAppsOwnOrigin) {
    queue.page_loaded(true, run);
    queue.submit("record", run);
    EXPECT_EQ(ran, Strings{"record"});

    // A new document is on its way: nothing goes to the old one or to the new one yet.
    queue.page_replaced();
    queue.submit("open", run);
    EXPECT_EQ(ran, Strings{"record"});
    // It is another site's page: the script keeps waiting, and so does the next.
    queue.page_loaded(false, run);
    queue.submit("session", run);
    EXPECT_EQ(ran, Strings{"record"});
    queue.page_replaced();
    queue.page_loaded(false, run);
    EXPECT_EQ(ran, Strings{"record"});
    // The app's page is back: both arrive, in order, and later ones at once.
    queue.page_replaced();
    queue.page_loaded(true, run);
    queue.submit("go", run);
    EXPECT_EQ(ran, (Strings{"record", "open", "session", "go"}));
}

TEST_F(Queue, KeepsTheNewestWhenTooManyWait) {
    for (std::size_t i = 0; i < PageScriptQueue::max_waiting + 3; ++i) {
        queue.submit(std::to_string(i), run);
    }
    queue.page_loaded(true, run);
    ASSERT_EQ(ran.size(), PageScriptQueue::max_waiting);
    EXPECT_EQ(ran.front(), "3");
    EXPECT_EQ(ran.back(), std::to_string(PageScriptQueue::max_waiting + 2));
}

} // namespace
} // namespace cv::platform
